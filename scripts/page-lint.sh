#!/usr/bin/env bash
# Lints the page's modules and their node tests with eslint (tests/page-script/eslint.config.js).
# The tools come from tests/page-script/package-lock.json into
# tests/page-script/node_modules, which is not committed: they are installed when missing
# or older than the lock file, from npm's cache first. --install-only installs them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

tools=tests/page-script
if [ ! -f "$tools/node_modules/.package-lock.json" ] || [ "$tools/package-lock.json" -nt "$tools/node_modules/.package-lock.json" ]; then
  (cd "$tools" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
fi
[ "${1:-}" = --install-only ] && exit 0
# The patterns in the configuration are relative to the repository root.
exec "$tools/node_modules/.bin/eslint" --config "$tools/eslint.config.js" --max-warnings 0 src/main/resources/ui tests/page-script
