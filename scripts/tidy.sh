#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy (the bugprone, performance and
# clang-analyzer groups) over every source file in src/ and fails on any
# finding. It takes the compile commands of a build folder, which it builds
# first since the generated headers must exist: build-tests/ unless BUILD_DIR
# names another. Arguments name the files to check instead of all of src/.
# Usage: scripts/tidy.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir="${BUILD_DIR:-build-tests}"

bash scripts/setup.sh
bash scripts/build.sh "$build_dir" Debug -DAMBREL_SANITIZE=ON >/dev/null
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(jq -r '.[].file' "$build_dir/compile_commands.json" | grep "^$root/src/" | sort -u)
fi
echo "clang-tidy: ${#files[@]} files"
# GCC's own warning options in the compile commands mean nothing to clang;
# the counts of warnings clang-tidy suppressed are noise.
printf '%s\n' "${files[@]}" | xargs -P "${AMBREL_JOBS:-$(nproc)}" -n 4 \
  clang-tidy -p "$build_dir" --quiet --warnings-as-errors='*' --extra-arg=-Wno-unknown-warning-option \
  2> >(grep -v -e '^[0-9]* warnings\? generated\.$' -e '^[0-9]* warnings\? treated as errors\?\.\?$' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter' -e '^Error while processing ' >&2)
echo "clang-tidy: no findings"
