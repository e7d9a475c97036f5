#!/usr/bin/env bash
# Installs what is missing, builds the program (RelWithDebInfo) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --no-build
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
BUILD_DIR="${BUILD_DIR:-build}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAMBREL_BUILD_TESTS=OFF "${launcher[@]}"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target halvorn-ambrel

"$BUILD_DIR/src/main/halvorn-ambrel" --version
"$BUILD_DIR/src/main/halvorn-ambrel" --help
