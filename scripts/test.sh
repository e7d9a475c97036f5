#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (Debug with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test under a
# private X server and a private D-Bus session bus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build-tests}"
bash scripts/build.sh "$BUILD_DIR" Debug -DAMBREL_SANITIZE=ON

export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$BUILD_DIR"
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" "$@"
