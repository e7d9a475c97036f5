#!/usr/bin/env bash
# Runs test programs (CTest entries) round after round beside CPU load, to
# bring out failures that come only by chance (lifetimes, threads, timing).
# Each round runs every chosen entry once, JOBS at a time, while LOAD busy
# processes compete for the cores; everything runs as the suite runs it
# (scripts/test-session.sh). Prints per entry "N passed, M failed"; the output
# of every round is kept in BUILD_DIR/stress-logs/. Exits 1 when a run failed.
# Builds nothing: build the configuration first (scripts/test.sh, scripts/build.sh).
#
# Usage: scripts/stress.sh [--rounds N] [--jobs J] [--load L] [--build-dir DIR] [REGEX]
#   --rounds     rounds (default 5)
#   --jobs       entries running at once (default: the number of cores)
#   --load       busy processes beside them (default: twice the cores; 0 for none)
# AMBREL_TEST_TIME_SCALE stretches the tests' waits (default: (jobs + load) / cores).
#   --build-dir  the build folder (default build-tests)
#   REGEX        the CTest entries to run (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

rounds=5 jobs=$(nproc) load=$((2 * $(nproc))) build_dir=build-tests regex=.
while (($#)); do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    -*) echo "Unknown option $1" >&2; exit 2 ;;
    *) regex=$1; shift ;;
  esac
done
build_dir=$(cd "$build_dir" && pwd)
# The tests' waits are set for a machine that runs the suite alone: here they
# are stretched by the share of the cores each process gets, so that only a
# wait that never ends counts as a failure (tests/support/TestSupport.h).
cores=$(nproc)
export AMBREL_TEST_TIME_SCALE=${AMBREL_TEST_TIME_SCALE:-$(((jobs + load + cores - 1) / cores))}
logs="$build_dir/stress-logs"
mkdir -p "$logs"

mapfile -t entries < <(ctest --test-dir "$build_dir" -N -R "$regex" | sed -n 's/^ *Test *#[0-9]*: *//p')
if ((${#entries[@]} == 0)); then
  echo "No CTest entry matches $regex in $build_dir" >&2
  exit 2
fi
declare -A failed
for entry in "${entries[@]}"; do failed[$entry]=0; done

load_pids=()
stop_load() {
  if ((${#load_pids[@]})); then kill "${load_pids[@]}" 2>/dev/null || true; fi
  load_pids=()
}
trap stop_load EXIT
for ((i = 0; i < load; i++)); do
  (while :; do :; done) &
  load_pids+=($!)
done

echo "${#entries[@]} entries, $rounds rounds, $jobs at a time, $load busy processes beside them, waits x$AMBREL_TEST_TIME_SCALE, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
for ((round = 1; round <= rounds; round++)); do
  rm -f "$build_dir/Testing/Temporary/LastTestsFailed.log"
  started=$(date +%s)
  ran=0
  bash "$root/scripts/test-session.sh" ctest --test-dir "$build_dir" -R "$regex" --parallel "$jobs" --output-on-failure \
    > "$logs/round-$round.log" 2>&1 || ran=$?
  failures=()
  if [ -f "$build_dir/Testing/Temporary/LastTestsFailed.log" ]; then
    mapfile -t failures < <(sed -n 's/^[0-9]*://p' "$build_dir/Testing/Temporary/LastTestsFailed.log")
  elif ((ran != 0)); then
    # The session itself failed: no entry of this round counts as passed.
    failures=("${entries[@]}")
  fi
  for entry in "${failures[@]}"; do failed[$entry]=$((${failed[$entry]:-0} + 1)); done
  echo "round $round: $(($(date +%s) - started)) s, ${#failures[@]} failed${failures:+: ${failures[*]}}, load average $(cut -d' ' -f1 /proc/loadavg)"
done
stop_load

status=0
for entry in "${entries[@]}"; do
  printf '%-40s %d passed, %d failed\n' "$entry" $((rounds - failed[$entry])) "${failed[$entry]}"
  ((failed[$entry] == 0)) || status=1
done
exit $status
