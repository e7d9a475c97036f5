#!/usr/bin/env bash
# Checks every tracked C++ source and header against .clang-format and fails
# on a difference, listing the files that differ. --fix formats them in place.
# It runs the clang-format of Debian 12 (clang-format-14, which
# scripts/setup.sh installs): another version formats some constructs
# differently, so its verdict would not match CI's.
# Usage: scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
command -v "$formatter" >/dev/null || { echo "$formatter is missing: run scripts/setup.sh" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 50 "$formatter" -i
  echo "format-check: formatted ${#files[@]} files"
  exit 0
fi

# A broken .clang-format would otherwise make every file look different.
"$formatter" --dump-config >/dev/null
# Each batch writes its messages ("FILE:LINE:COL: error: code should be
# clang-formatted") to a file of its own, so that parallel batches cannot interleave them.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# shellcheck disable=SC2016 # the inner shell expands them
printf '%s\0' "${files[@]}" | REPORTS=$reports xargs -0 -P "$(nproc)" -n 50 \
  sh -c '"$0" --dry-run -Werror "$@" 2>"$(mktemp -p "$REPORTS")" || true' "$formatter"
mapfile -t differing < <(cat "$reports"/* | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#differing[@]})); then
  printf '%s\n' "${differing[@]}"
  echo "format-check: ${#differing[@]} of ${#files[@]} files differ from .clang-format (scripts/format-check.sh --fix formats them)" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files match .clang-format"
