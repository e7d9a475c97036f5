#!/usr/bin/env bash
# Checks the includes in src/lib/<layer> against the uses each layer declares
# in src/lib/CMakeLists.txt (set(AMBREL_LAYER_USES_<layer> ...)), the one place
# they are written down. Lists every include of a layer its folder does not
# declare, every relative include that leaves its folder ("../x/X.h" compiles
# past the layer include folders), every declared use that no include needs,
# and every declaration that names a layer not listed before its own, which
# would let two layers see each other. Exits non-zero when it lists anything.
# Usage: scripts/layer-check.sh [repo-root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root/src/lib"

declarations=$(sed -nE 's/^[[:space:]]*set\((AMBREL_LAYERS|AMBREL_LAYER_USES_[a-z]+)([[:space:]][^)]*)?\)[[:space:]]*$/\1\2/p' CMakeLists.txt)

grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' . \
  | awk -v declarations="$declarations" '
    function report(text) { print text; problems++ }
    BEGIN {
      lineCount = split(declarations, lines, "\n")
      for (i = 1; i <= lineCount; i++) {
        wordCount = split(lines[i], words, /[[:space:]]+/)
        if (words[1] == "AMBREL_LAYERS") {
          for (j = 2; j <= wordCount; j++) { rank[words[j]] = j; names[j] = words[j] }
          lastRank = wordCount
          continue
        }
        layer = words[1]; sub(/^AMBREL_LAYER_USES_/, "", layer)
        declared[layer] = 1
        for (j = 2; j <= wordCount; j++) uses[layer, words[j]] = 1
      }
      if (lastRank < 2) report("src/lib/CMakeLists.txt: no AMBREL_LAYERS list")
      for (r = 2; r <= lastRank; r++) {
        layer = names[r]
        if (!(layer in declared)) report("src/lib/CMakeLists.txt: " layer " declares no uses (AMBREL_LAYER_USES_" layer ")")
      }
      for (pair in uses) {
        split(pair, parts, SUBSEP)
        if (!(parts[1] in rank) || !(parts[2] in rank) || rank[parts[2]] >= rank[parts[1]])
          report("src/lib/CMakeLists.txt: " parts[1] " uses " parts[2] ", which is not a layer listed before it")
      }
    }
    {
      split($0, fields, ":")
      path = fields[1]; sub(/^\.\//, "", path)
      layer = path; sub(/\/.*/, "", layer)
      if (!(layer in rank)) next
      where = "src/lib/" path ":" fields[2]
      target = $0; sub(/^[^"<]*["<]/, "", target); sub(/[">].*$/, "", target)
      if (target ~ /(^|\/)\.\.(\/|$)/) { report(where ": includes \"" target "\", which leaves the folder"); next }
      if (target !~ /\//) next
      other = target; sub(/\/.*/, "", other)
      if (!(other in rank) || other == layer) next
      if ((layer, other) in uses) needed[layer, other] = 1
      else report(where ": includes " target "; " layer " does not declare " other)
    }
    END {
      for (pair in uses) {
        split(pair, parts, SUBSEP)
        if (!(pair in needed)) report("src/lib/CMakeLists.txt: " parts[1] " declares " parts[2] ", but no include needs it")
      }
      printf "layer include problems: %d\n", problems
      exit problems > 0
    }'
