#!/usr/bin/env bash
# Installs what is missing, builds a test configuration and runs every test
# under a private X server and a private D-Bus session bus (scripts/test-session.sh).
# AMBREL_TEST_CONFIG selects the configuration:
#   debug   (default) Debug with AddressSanitizer and UndefinedBehaviorSanitizer, in build-tests/
#   release RelWithDebInfo, the configuration users run, in build-tests-release/
# BUILD_DIR overrides the folder. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
case "${AMBREL_TEST_CONFIG:-debug}" in
  debug) BUILD_DIR="${BUILD_DIR:-build-tests}"; build_type=Debug; options=(-DAMBREL_SANITIZE=ON) ;;
  release) BUILD_DIR="${BUILD_DIR:-build-tests-release}"; build_type=RelWithDebInfo; options=(-DAMBREL_SANITIZE=OFF) ;;
  *) echo "AMBREL_TEST_CONFIG must be debug or release" >&2; exit 2 ;;
esac
bash scripts/build.sh "$BUILD_DIR" "$build_type" "${options[@]}"

root=$PWD
cd "$BUILD_DIR"
exec bash "$root/scripts/test-session.sh" ctest --output-on-failure --parallel "${AMBREL_JOBS:-$(nproc)}" "$@"
