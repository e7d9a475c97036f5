#!/usr/bin/env bash
# Installs what is missing, builds a test configuration and runs every test
# under a private X server and a private D-Bus session bus (scripts/test-session.sh).
# AMBREL_TEST_CONFIG selects the configuration:
#   debug   (default) Debug with AddressSanitizer and UndefinedBehaviorSanitizer, in build-tests/
#   release RelWithDebInfo, the configuration users run, in build-tests-release/
#   tsan    RelWithDebInfo with ThreadSanitizer, in build-tests-tsan/: only the core
#           library's tests (tests/lib); a reported race fails the test. Qt itself is
#           not instrumented: tests/tsan.supp lists what is suppressed in Qt's internals.
# BUILD_DIR overrides the folder. Extra arguments go to ctest. AMBREL_TEST_TIME_SCALE
# stretches the tests' waits (default: (jobs + load average) / cores, at least 1).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
targets=() entries=()
case "${AMBREL_TEST_CONFIG:-debug}" in
  debug) BUILD_DIR="${BUILD_DIR:-build-tests}"; build_type=Debug; options=(-DAMBREL_SANITIZE=ON) ;;
  release) BUILD_DIR="${BUILD_DIR:-build-tests-release}"; build_type=RelWithDebInfo; options=(-DAMBREL_SANITIZE=OFF) ;;
  tsan)
    BUILD_DIR="${BUILD_DIR:-build-tests-tsan}"; build_type=RelWithDebInfo; options=(-DAMBREL_SANITIZE=OFF -DAMBREL_TSAN=ON)
    while read -r folder; do
      folder=${folder#tests/}
      targets+=(--target "test-${folder//\//-}")
    done < <(find tests/lib -type f -name '*.cpp' -printf '%h\n' | sort -u)
    entries=(-R '^test-lib')
    # die_after_fork=0: the single-instance tests fork a child that takes another
    # user id; the sanitizer would otherwise end a child of a threaded parent.
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=0 exitcode=66 history_size=7 second_deadlock_stack=1 die_after_fork=0"
    ;;
  *) echo "AMBREL_TEST_CONFIG must be debug, release or tsan" >&2; exit 2 ;;
esac
bash scripts/build.sh "$BUILD_DIR" "$build_type" "${options[@]}" "${targets[@]}"

# The tests' waits are set for a machine that runs the suite alone. Beside
# other work (the load already there when the tests start) they are stretched
# by the share of the cores each process gets, as scripts/stress.sh does, so
# that a program that starts slowly for want of CPU is not taken for a hang.
cores=$(nproc) jobs=${AMBREL_JOBS:-$(nproc)}
load=$(awk '{ printf "%d", $1 + 0.5 }' /proc/loadavg)
export AMBREL_TEST_TIME_SCALE=${AMBREL_TEST_TIME_SCALE:-$(((jobs + load + cores - 1) / cores))}
echo "tests' waits x$AMBREL_TEST_TIME_SCALE (load average $(cut -d' ' -f1 /proc/loadavg), $jobs jobs, $cores cores)" >&2

root=$PWD
cd "$BUILD_DIR"
exec bash "$root/scripts/test-session.sh" ctest --output-on-failure --parallel "$jobs" "${entries[@]}" "$@"
