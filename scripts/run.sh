#!/usr/bin/env bash
# Installs what is missing, builds the program (RelWithDebInfo) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
bash scripts/build.sh "$BUILD_DIR" RelWithDebInfo -DAMBREL_BUILD_TESTS=OFF --target halvorn-ambrel

"$BUILD_DIR/src/main/halvorn-ambrel" --version

# Until the window exists, run the feed dump mode against a local test
# publisher that serves the demo feeds, signed with this build's development
# key (the root the program trusts), on a port the system picks.
site="$(mktemp -d)"
coproc PUBLISHER { exec python3 tools/publisher/publisher.py serve --root "$site" --demo-keys "$BUILD_DIR/feed-keys"; }
publisher_pid=$PUBLISHER_PID
trap 'kill "$publisher_pid" 2>/dev/null || true; wait "$publisher_pid" 2>/dev/null || true; rm -rf "$site"' EXIT
read -r listening port <&"${PUBLISHER[0]}" || true
if [ "$listening" != LISTENING ]; then
  echo "the local publisher did not start" >&2
  exit 1
fi

status=0
AMBREL_DOWNLOAD_SERVER="http://127.0.0.1:$port" AMBREL_INTERNAL_FEED_SERVER="http://127.0.0.1:$port" \
  "$BUILD_DIR/src/main/halvorn-ambrel" --internal-dump-feed || status=$?
echo "feed dump mode ended with exit code $status" >&2
exit "$status"
