#!/usr/bin/env bash
# Takes the figures of every path where a user waits, in one run, from the
# benches of a release build folder (nothing is built here): each at load 0;
# zip and tar.gz extraction and the unchanged rescan again beside busy loops,
# two per core; start-up, the feed change and zip again on two cores
# (taskset -c 0,1). Each row prints the bench's own min/median/max lines with
# the 1-minute load before and after it; the full output of every bench goes
# to a log folder. Meant for a quiet machine: about 15 minutes at 5 pairs.
#
# Usage: bench/run-figures.sh BUILD_DIR [PAIRS, default 5] [LOG_DIR]
set -uo pipefail

build_dir=$(cd "${1:?usage: run-figures.sh BUILD_DIR [PAIRS] [LOG_DIR]}" && pwd)
pairs=${2:-5}
log_dir=${3:-$(mktemp -d "${TMPDIR:-/tmp}/ambrel-figures-XXXXXX")}
mkdir -p "$log_dir"
cores=$(nproc)
busy_loops=$((2 * cores))

bench() { echo "$build_dir/bench/bench-$1"; }
for name in cef-page model_rebuild package_install whole_install cef-page-install local_rescan download_resume; do
  if [ ! -x "$(bench "$name")" ]; then
    echo "missing $(bench "$name"): build the bench targets first" >&2
    exit 2
  fi
done

load() { cut -d' ' -f1 /proc/loadavg; }

# Busy loops beside a row, each a process of its own, ended by their ids.
loop_pids=()
start_load() {
  for ((i = 0; i < busy_loops; i++)); do
    bash -c 'while :; do :; done' &
    loop_pids+=($!)
  done
  # Let the 1-minute load climb towards the loops before the row starts.
  sleep "${AMBREL_LOAD_SETTLE:-20}"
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
# its figure lines (the lines with min/median/max, ratios and loads).
row() {
  local name=$1 condition=$2
  shift 2
  local log="$log_dir/$(echo "$name $condition" | tr -c 'A-Za-z0-9\n' '-').txt"
  local before started status
  before=$(load)
  started=$(date +%s)
  echo
  echo "== $name [$condition] (load before $before)"
  "$@" >"$log" 2>&1
  status=$?
  grep -E 'min .* median .* max|ratio|load|package:|first|feed change|registry|unchanged|MB|tree' "$log" | grep -v '^\[' | sed 's/^/   /'
  echo "   -- exit $status, $(($(date +%s) - started)) s, load after $(load); full output: $log"
  ((status == 0)) || failed+=("$name [$condition]")
}

two_cores=(taskset -c 0,1)
echo "figures from $build_dir, $pairs pairs per row, $cores cores, logs in $log_dir"
echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load $(load)"

row "start-up to the page's first answer" "load 0" "$(bench cef-page)" "$pairs"
row "start-up to the page's first answer, no session bus" "load 0" env AMBREL_BENCH_WITHOUT_BUS=1 "$(bench cef-page)" "$pairs"
row "feed change, 6000 builds" "load 0" "$(bench model_rebuild)"
row "tar.gz and zip extraction, 40,000 files" "load 0" "$(bench package_install)" "$pairs" extraction
row "download to a file, with the digest" "load 0" "$(bench download_resume)" 1024 "$pairs"
row "whole install in process" "load 0" "$(bench whole_install)" "$pairs"
row "whole install through the program" "load 0" "$(bench cef-page-install)" "$pairs"
row "first and unchanged rescan" "load 0" "$(bench local_rescan)"

start_load
row "tar.gz and zip extraction, 40,000 files" "$busy_loops busy loops" "$(bench package_install)" "$pairs" extraction
row "first and unchanged rescan" "$busy_loops busy loops" "$(bench local_rescan)"
stop_load

row "start-up to the page's first answer" "2 cores" "${two_cores[@]}" "$(bench cef-page)" "$pairs"
row "feed change, 6000 builds" "2 cores" "${two_cores[@]}" "$(bench model_rebuild)"
row "zip extraction, 40,000 files" "2 cores" "${two_cores[@]}" "$(bench package_install)" "$pairs" zip

echo
echo "ended $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load $(load)"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
