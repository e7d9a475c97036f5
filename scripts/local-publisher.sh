# Sourced by scripts/run.sh (and by the test that checks it): starts the local
# test publisher and points every service of the program that the publisher
# offers at it, so that nothing looks up the built-in publisher hosts.
#
#   start_local_publisher BUILD_DIR [SELF_BUILDS]
#
# serves the demo feeds signed with BUILD_DIR's development key from a
# throw-away folder, writes its requests to BUILD_DIR/publisher-requests.log
# and exports the service variables (a variable already set keeps its value).
# Sets LOCAL_PUBLISHER_PID and LOCAL_PUBLISHER_URL; stop_local_publisher
# stops it and removes its folder.

# The program's service variables (foundation/PublisherServices.h) and the
# paths below the publisher that answer them.
LOCAL_PUBLISHER_SERVICES=(
  AMBREL_DOWNLOAD_SERVER          # feeds and packages
  AMBREL_INTERNAL_FEED_SERVER     # the internal feed
  AMBREL_HVA_CONFIG_SERVER        # /config/HalvornAccount.xml
  AMBREL_HVA_BASE_URL             # /services/account/uid
  AMBREL_HVA_OAUTH_FALLBACK_URL   # /oauth2/auth, /oauth2/token, /userinfo
  AMBREL_STATISTICS_CONFIG_SERVER # the statistics configuration, whitelist and upload
  AMBREL_SUPPORT_SERVER           # /ambrel-app-support
)

start_local_publisher() {
  local build_dir="$1" self_builds="${2:-}"
  LOCAL_PUBLISHER_SITE="$(mktemp -d)"
  local request_log="$build_dir/publisher-requests.log"
  : >"$request_log"
  coproc LOCAL_PUBLISHER { exec python3 "$(dirname "${BASH_SOURCE[0]}")/../tools/publisher/publisher.py" serve \
    --root "$LOCAL_PUBLISHER_SITE" --demo-keys "$build_dir/feed-keys" --request-log "$request_log" \
    --self-builds "$self_builds" --verbose; }
  local listening port
  read -r listening port <&"${LOCAL_PUBLISHER[0]}" || true
  if [ "${listening:-}" != LISTENING ]; then
    echo "the local publisher did not start" >&2
    return 1
  fi
  LOCAL_PUBLISHER_URL="http://127.0.0.1:$port"
  echo "local publisher on $LOCAL_PUBLISHER_URL; its requests: $request_log" >&2
  local name
  for name in "${LOCAL_PUBLISHER_SERVICES[@]}"; do
    if [ -z "${!name:-}" ]; then export "$name=$LOCAL_PUBLISHER_URL"; fi
  done
}

stop_local_publisher() {
  if [ -n "${LOCAL_PUBLISHER_PID:-}" ]; then
    kill "$LOCAL_PUBLISHER_PID" 2>/dev/null || true
    wait "$LOCAL_PUBLISHER_PID" 2>/dev/null || true
  fi
  if [ -n "${LOCAL_PUBLISHER_SITE:-}" ]; then rm -rf "$LOCAL_PUBLISHER_SITE"; fi
}
