#!/usr/bin/env bash
# Takes the figures of every path where a user waits, in one run, from the
# benches of a release build folder (nothing is built here). Every row runs
# on all cores and again on two (taskset -c 0,1); in the "busy" mode the whole
# run goes on beside busy loops, two per core. Each bench prints its wall
# times beside the processor time (user and system, of every process
# involved) and the peak memory of both sides; each row adds the 1-minute
# load before and after it. The benches that start the program point every
# service address of it at a local publisher of their own (as
# scripts/local-publisher.sh does), so that no start looks up an outside
# host. The full output of every bench goes to a log folder.
#
# Usage: bench/run-figures.sh BUILD_DIR [PAIRS, default 5] [LOG_DIR] [quiet|busy, default quiet]
#                             [all|2|both: the rows on all cores, on two or both, default both]
# AMBREL_WINDOW_SECONDS (60) and AMBREL_WINDOW_RUNS (3) set the window row's
# idle minute and its pairs; AMBREL_LOAD_SETTLE (60) the seconds the busy
# loops run before the first row.
set -uo pipefail

usage="usage: run-figures.sh BUILD_DIR [PAIRS] [LOG_DIR] [quiet|busy] [all|2|both]"
build_dir=$(cd "${1:?$usage}" && pwd)
pairs=${2:-5}
log_dir=${3:-$(mktemp -d "${TMPDIR:-/tmp}/ambrel-figures-XXXXXX")}
mode=${4:-quiet}
core_rows=${5:-both}
mkdir -p "$log_dir"
cores=$(nproc)
busy_loops=$((2 * cores))
case "$mode" in
  quiet | busy) ;;
  *)
    echo "the mode is quiet or busy, not $mode" >&2
    exit 2
    ;;
esac
case "$core_rows" in
  all | 2 | both) ;;
  *)
    echo "the rows run on all cores, 2 or both, not $core_rows" >&2
    exit 2
    ;;
esac

bench() { echo "$build_dir/bench/bench-$1"; }
for name in cef-page cef-window cef-refresh model_rebuild feed_loading package_install whole_install cef-page-install local_rescan \
  download_resume; do
  if [ ! -x "$(bench "$name")" ]; then
    echo "missing $(bench "$name"): build the bench targets first" >&2
    exit 2
  fi
done

load() { cut -d' ' -f1 /proc/loadavg; }

# Busy loops beside the run, each a process of its own, ended by their ids.
loop_pids=()
start_load() {
  for ((i = 0; i < busy_loops; i++)); do
    bash -c 'while :; do :; done' &
    loop_pids+=($!)
  done
  # Let the 1-minute load climb towards the loops before the first row.
  sleep "${AMBREL_LOAD_SETTLE:-60}"
}
stop_load() {
  ((${#loop_pids[@]})) && kill "${loop_pids[@]}" 2>/dev/null
  wait "${loop_pids[@]}" 2>/dev/null
  loop_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

failed=()
# row NAME CONDITION COMMAND...: runs one bench, keeps its output, prints
# its figure lines (everything but the per-run lines).
row() {
  local name=$1 condition=$2
  shift 2
  local log
  log="$log_dir/$(echo "$name $condition" | tr -c 'A-Za-z0-9\n' '-').txt"
  local before started status
  before=$(load)
  started=$(date +%s)
  echo
  echo "== $name [$condition] (load before $before)"
  "$@" >"$log" 2>&1
  status=$?
  grep -v -E '^(run [0-9]|\[|$)' "$log" | sed 's/^/   /'
  echo "   -- exit $status, $(($(date +%s) - started)) s, load after $(load); full output: $log"
  ((status == 0)) || failed+=("$name [$condition]")
}

# all NAME COMMAND...: the row on all cores, unless only the two-core rows run.
all() {
  local name=$1
  shift
  [ "$core_rows" = 2 ] || row "$name" "$mode, $cores cores" "$@"
}

# two NAME COMMAND...: the row on two cores, unless only the all-core rows run.
two() {
  local name=$1
  shift
  [ "$core_rows" = all ] || row "$name" "$mode, 2 cores" taskset -c 0,1 "$@"
}

# both NAME COMMAND...: the row on all cores, then on two.
both() {
  all "$@"
  two "$@"
}

echo "figures from $build_dir, $pairs pairs per row, $cores cores ($core_rows), $mode, logs in $log_dir"
echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load $(load)"
[ "$mode" = busy ] && start_load && echo "$busy_loops busy loops running, load $(load)"

both "start-up to the page's first answer, the same presentation on both sides" "$(bench cef-page)" "$pairs" same
all "start-up to the page's first answer, the minimal program as it ships" "$(bench cef-page)" "$pairs" shipped
both "check for updates in the real program: unchanged, re-signed, changed; 1500, 6000 and 24000 builds" "$(bench cef-refresh)" "$pairs"
both "feed change, 6000 builds" "$(bench model_rebuild)"
all "feed change, 24000 builds" "$(bench model_rebuild)" 800
both "feed load: file, trust store, verify, xz, parse" "$(bench feed_loading)" "$pairs"
both "download to a file, with the digest" "$(bench download_resume)" 1024 "$pairs"
both "first and unchanged rescan" "$(bench local_rescan)"
# Idle figures beside busy loops would measure the loops' share of the cores.
[ "$mode" = quiet ] && all "window: start, idle shown and hidden (the whole process tree), memory" "$(bench cef-window)" \
  --seconds "${AMBREL_WINDOW_SECONDS:-60}" --runs "${AMBREL_WINDOW_RUNS:-3}"
all "tar.gz and zip extraction, 40,000 files" "$(bench package_install)" "$pairs" extraction
two "zip extraction, 40,000 files" "$(bench package_install)" "$pairs" zip
all "whole install in process" "$(bench whole_install)" "$pairs"
all "whole install through the program" "$(bench cef-page-install)" "$pairs"

stop_load
echo
echo "ended $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load $(load)"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
