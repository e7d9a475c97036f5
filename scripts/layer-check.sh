#!/usr/bin/env bash
# Lists every include in src/lib/<layer> of a header from a layer it may not
# use (a higher one, or the other one of a shared level) and exits non-zero
# when there is one. The order must match src/lib/CMakeLists.txt.
# Usage: scripts/layer-check.sh [repo-root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root/src/lib"

# Lowest first; desktop and platform share a level and see neither each other.
ranks="foundation=0 feeds=1 installed=2 install=3 account=4 toolconfig=5 desktop=6 platform=6 model=7 manager=8"

grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/' . \
  | awk -v ranks="$ranks" '
    BEGIN { n = split(ranks, pairs, " "); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); rank[kv[1]] = kv[2] } }
    {
      path = $0; sub(/^\.\//, "", path)
      layer = path; sub(/\/.*/, "", layer)
      target = $0; sub(/^[^"]*"/, "", target); sub(/\/.*/, "", target)
      if (!(layer in rank) || !(target in rank) || target == layer) next
      if (rank[target] >= rank[layer]) { print "src/lib/" path; count++ }
    }
    END { printf "upward includes: %d\n", count; exit count > 0 }'
