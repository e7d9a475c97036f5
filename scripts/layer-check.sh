#!/usr/bin/env bash
# Checks the includes of the core library and of the shell against the uses
# written down, each in one place:
# - src/lib/<layer> against the uses each layer declares in
#   src/lib/CMakeLists.txt (set(AMBREL_LAYER_USES_<layer> ...));
# - the shell's folders (src/global-hotkey, src/cef-common-browser,
#   src/cef-linux-browser, src/main) against the uses each part declares in
#   src/main/CMakeLists.txt (set(AMBREL_SHELL_USES_<part> ...)); a part's
#   headers are included by their bare names.
# Lists every include of a layer or part its folder does not declare, every
# core library include of a shell header, every relative include that leaves
# its folder ("../x/X.h" compiles past the include folders), every declared
# use that no include needs, and every declaration that names a layer or part
# not listed before its own, which would let two of them see each other.
# Exits non-zero when it lists anything.
# Usage: scripts/layer-check.sh [repo-root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root/src"

# "set(NAME values...)" lines of one CMake file whose NAME matches the pattern.
declarations() { sed -nE "s/^[[:space:]]*set\\(($2)([[:space:]][^)]*)?\\)[[:space:]]*\$/\\1\\2/p" "$1"; }
# "<file>:<line>:<text>" of every include in the files below the folders.
includes() { grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$@" || true; }

layerDeclarations=$(declarations lib/CMakeLists.txt 'AMBREL_LAYERS|AMBREL_LAYER_USES_[a-z]+')
shellDeclarations=$(declarations main/CMakeLists.txt 'AMBREL_SHELL_PARTS|AMBREL_SHELL_USES_[a-z-]+')
shellParts=$(sed -nE 's/^AMBREL_SHELL_PARTS[[:space:]]*//p' <<<"$shellDeclarations")
# Each shell part's headers, "<part> <file name>" a line; a part's sources
# are the files of its folder itself, not of the folders below it.
shellHeaders=$(for part in $shellParts; do
  [ -d "$part" ] && find "$part" -maxdepth 1 -name '*.h' -printf "$part %f\n"
done)
shellIncludes=$(for part in $shellParts; do
  [ -d "$part" ] && find "$part" -maxdepth 1 \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' || true
done)

report=$( {
  printf '%s\n' "$(includes lib | sed 's/^/lib /')"
  printf '%s\n' "$(sed 's/^/shell /' <<<"$shellIncludes")"
} | awk -v layerDeclarations="$layerDeclarations" -v shellDeclarations="$shellDeclarations" -v shellHeaders="$shellHeaders" '
  # Reads one list of declarations into rank, names and uses under a scope
  # ("lib" or "shell") and checks that each names only what it lists before.
  function readDeclarations(scope, text, listName, usesPrefix, file,    lineCount, lines, i, wordCount, words, j, unit, r, pair, parts, last) {
    lineCount = split(text, lines, "\n")
    last = 0
    for (i = 1; i <= lineCount; i++) {
      wordCount = split(lines[i], words, /[[:space:]]+/)
      if (words[1] == listName) {
        for (j = 2; j <= wordCount; j++) { rank[scope, words[j]] = j; names[scope, j] = words[j] }
        last = wordCount
        continue
      }
      if (words[1] == "") continue
      unit = words[1]; sub("^" usesPrefix, "", unit)
      declared[scope, unit] = 1
      for (j = 2; j <= wordCount; j++) uses[scope, unit, words[j]] = 1
    }
    if (last < 2) report(file ": no " listName " list")
    for (r = 2; r <= last; r++)
      if (!((scope, names[scope, r]) in declared)) report(file ": " names[scope, r] " declares no uses (" usesPrefix names[scope, r] ")")
    for (pair in uses) {
      split(pair, parts, SUBSEP)
      if (parts[1] != scope) continue
      if (!((scope, parts[2]) in rank) || !((scope, parts[3]) in rank) || rank[scope, parts[3]] >= rank[scope, parts[2]])
        report(file ": " parts[2] " uses " parts[3] ", which is not listed before it")
    }
  }
  function report(text) { print text }
  BEGIN {
    readDeclarations("lib", layerDeclarations, "AMBREL_LAYERS", "AMBREL_LAYER_USES_", "src/lib/CMakeLists.txt")
    readDeclarations("shell", shellDeclarations, "AMBREL_SHELL_PARTS", "AMBREL_SHELL_USES_", "src/main/CMakeLists.txt")
    headerCount = split(shellHeaders, headerLines, "\n")
    for (i = 1; i <= headerCount; i++)
      if (split(headerLines[i], words, " ") == 2) partOf[words[2]] = words[1]
  }
  $0 == "" { next }
  {
    scope = $1; line = substr($0, length(scope) + 2)
    split(line, fields, ":")
    path = fields[1]; sub(/^\.\//, "", path)
    unit = path; if (scope == "lib") sub(/^lib\//, "", unit); sub(/\/.*/, "", unit)
    if (!((scope, unit) in rank)) next
    where = "src/" path ":" fields[2]
    target = line; sub(/^[^"<]*["<]/, "", target); sub(/[">].*$/, "", target)
    if (target ~ /(^|\/)\.\.(\/|$)/) { report(where ": includes \"" target "\", which leaves the folder"); next }
    if (scope == "lib") {
      if (target in partOf) { report(where ": includes " target " of the shell (src/" partOf[target] ")"); next }
      if (target !~ /\//) next
      other = target; sub(/\/.*/, "", other)
    } else {
      if (target ~ /\// || !(target in partOf)) next
      other = partOf[target]
    }
    if (!((scope, other) in rank) || other == unit) next
    if ((scope, unit, other) in uses) needed[scope, unit, other] = 1
    else report(where ": includes " target "; " unit " does not declare " other)
  }
  END {
    for (pair in uses) {
      split(pair, parts, SUBSEP)
      file = parts[1] == "lib" ? "src/lib/CMakeLists.txt" : "src/main/CMakeLists.txt"
      if (!(pair in needed)) report(file ": " parts[2] " declares " parts[3] ", but no include needs it")
    }
  }')

problems=0
if [ -n "$report" ]; then
  printf '%s\n' "$report"
  problems=$(wc -l <<<"$report")
fi
echo "layer include problems: $problems"
[ "$problems" -eq 0 ]
