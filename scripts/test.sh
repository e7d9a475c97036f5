#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (Debug with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test under a
# private X server and a private D-Bus session bus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --no-build

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
BUILD_DIR="${BUILD_DIR:-build-tests}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAMBREL_SANITIZE=ON "${launcher[@]}"
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$BUILD_DIR"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" "$@"
