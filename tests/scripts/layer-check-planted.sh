#!/usr/bin/env bash
# scripts/layer-check.sh on a copy of the sources: passes on the copy as it
# is, and names each include planted against the declared uses, one at a time.
# Usage: tests/scripts/layer-check-planted.sh <repo-root>
set -euo pipefail
root="$1"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/src"
for folder in lib main global-hotkey cef-common-browser cef-linux-browser; do
  cp -r "$root/src/$folder" "$copy/src/"
done

failures=0
if ! output=$(bash "$root/scripts/layer-check.sh" "$copy" 2>&1); then
  echo "The unchanged copy does not pass:"; echo "$output"; failures=1
fi

# file|planted line|what the check must say
cases=(
  "cef-common-browser/HandlerGUI.cpp|#include \"CEFMainWindowImpl.h\"|includes CEFMainWindowImpl.h; cef-common-browser does not declare main"
  "cef-common-browser/HandlerClient.h|#include \"dialog_handler_gtk.h\"|includes dialog_handler_gtk.h; cef-common-browser does not declare cef-linux-browser"
  "cef-linux-browser/HandlerGUILinux.cpp|#include \"TrayIcon.h\"|includes TrayIcon.h; cef-linux-browser does not declare main"
  "global-hotkey/UKeySequence.cpp|#include \"HandlerGUI.h\"|includes HandlerGUI.h; global-hotkey does not declare cef-common-browser"
  "cef-common-browser/PageZoom.cpp|#include \"../main/TrayIcon.h\"|includes \"../main/TrayIcon.h\", which leaves the folder"
  "lib/page/SelfApi.cpp|#include \"HandlerBrowserProcess.h\"|includes HandlerBrowserProcess.h of the shell (src/cef-common-browser)"
  "lib/packages/InstallItem.cpp|#include \"manager/ApplicationManager.h\"|includes manager/ApplicationManager.h; packages does not declare manager"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  cp "$copy/src/$file" "$copy/original"
  printf '%s\n' "$line" >>"$copy/src/$file"
  if output=$(bash "$root/scripts/layer-check.sh" "$copy" 2>&1); then
    echo "Not caught: $line in src/$file"; failures=1
  elif ! grep -qF "src/$file:" <<<"$output" || ! grep -qF "$expected" <<<"$output"; then
    echo "For $line in src/$file, expected \"$expected\", got:"; echo "$output"; failures=1
  fi
  mv "$copy/original" "$copy/src/$file"
done

# A part that declares a use of a part listed after it.
sed -i 's/^set(AMBREL_SHELL_USES_cef-common-browser)/set(AMBREL_SHELL_USES_cef-common-browser main)/' "$copy/src/main/CMakeLists.txt"
if output=$(bash "$root/scripts/layer-check.sh" "$copy" 2>&1) \
  || ! grep -qF "cef-common-browser uses main, which is not listed before it" <<<"$output"; then
  echo "A use of a later part was not caught:"; echo "$output"; failures=1
fi

[ "$failures" -eq 0 ] && echo "Every planted include was caught"
exit "$failures"
