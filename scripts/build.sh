#!/usr/bin/env bash
# Configures (once) and builds one build folder incrementally, with ccache when
# available. Usage: scripts/build.sh BUILD_DIR BUILD_TYPE [cmake options...] [--target T]
# AMBREL_JOBS limits the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="$1" build_type="$2"
shift 2
options=() targets=()
while (($#)); do
  if [ "$1" = --target ]; then targets+=(--target "$2"); shift 2; else options+=("$1"); shift; fi
done

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" "${options[@]}"
fi
cmake --build "$build_dir" --parallel "${AMBREL_JOBS:-$(nproc)}" "${targets[@]}"
