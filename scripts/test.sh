#!/usr/bin/env bash
# Installs what is missing, builds a test configuration and runs every test
# under a private X server and a private D-Bus session bus.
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

export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$BUILD_DIR"
# Services that the bus starts on demand (a keyring daemon, when one is
# installed) get a throw-away HOME, so that no test run writes below the real one.
# Every test shares the X server: browser programs running side by side hold
# many connections, more than the server's default limit of clients. The
# server never resets: a reset, when the last client leaves, drops the
# connections opened in that moment.
# GTK's accessibility bridge stays off: it would start the assistive
# technology bus on the shared session bus for every later test.
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 1024 -noreset" \
  dbus-run-session -- sh -c '
    services_home=$(mktemp -d)
    dbus-update-activation-environment HOME="$services_home" XDG_DATA_HOME="$services_home/.local/share" \
      XDG_CACHE_HOME="$services_home/.cache" XDG_CONFIG_HOME="$services_home/.config"
    ctest --output-on-failure --parallel "$0" "$@"
    status=$?
    rm -rf "$services_home"
    exit $status' "${AMBREL_JOBS:-$(nproc)}" "$@"
