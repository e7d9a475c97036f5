#!/usr/bin/env bash
# Installs what is missing, builds the program (RelWithDebInfo) and runs it:
# the window and, where the desktop has a tray, the tray icon. Unless
# publisher addresses are configured (AMBREL_DOWNLOAD_SERVER,
# AMBREL_INTERNAL_FEED_SERVER), it first starts a local test publisher that
# serves the demo feeds signed with this build's development key, the account
# configuration and sign-in, statistics and the support page, points every
# service of the program at it (scripts/local-publisher.sh), and stops it
# when the program ends.
#
#   bash scripts/run.sh                 the program
#   bash scripts/run.sh --dump-feed     print the feeds and end (no display needed)
#   bash scripts/run.sh -- ARGS...      the program with its own options
# AMBREL_DEMO_SELF_BUILDS=B1,... adds demo builds of the program itself to the
# local publisher's feed, which the program then offers as its self-update:
# stand-ins that start this build again (tools/publisher/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=window
program_args=()
while (($#)); do
  case "$1" in
    --dump-feed) mode=dump; shift ;;
    --) shift; program_args+=("$@"); break ;;
    *) program_args+=("$1"); shift ;;
  esac
done

bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
bash scripts/build.sh "$BUILD_DIR" RelWithDebInfo -DAMBREL_BUILD_TESTS=OFF --target halvorn-ambrel --target halvorn-ambrel-helper
program="$BUILD_DIR/src/main/halvorn-ambrel"

if [ -z "${AMBREL_DOWNLOAD_SERVER:-}" ] && [ -z "${AMBREL_INTERNAL_FEED_SERVER:-}" ]; then
  # Every service the publisher offers (feeds and packages, the account
  # configuration and sign-in, statistics, the support page) goes to it.
  source scripts/local-publisher.sh
  trap stop_local_publisher EXIT
  start_local_publisher "$BUILD_DIR" "${AMBREL_DEMO_SELF_BUILDS:-}" || exit 1
fi

status=0
if [ "$mode" = dump ]; then
  "$program" --internal-dump-feed "${program_args[@]}" || status=$?
  echo "feed dump mode ended with exit code $status" >&2
  exit "$status"
fi

# The build runs where it was built: without an installed copy in its bin
# folder, a first start would install itself there and hand over to that copy.
mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}/Halvorn/Ambrel/bin"
# The engine's sandbox cannot run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$program" "${program_args[@]}" || status=$?
echo "the program ended with exit code $status" >&2
exit "$status"
