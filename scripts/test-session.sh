#!/usr/bin/env bash
# Runs a command as the suite runs its tests: under a private X server and a
# private D-Bus session bus, with nothing of a desktop session the script may
# be started from. Usage: scripts/test-session.sh COMMAND [ARGUMENT...]
# (e.g. scripts/test-session.sh build-tests/tests/test-main --gtest_filter='Tray*').
#
# The session bus is a private one whose configuration starts no service on
# demand: no notification daemon, keyring, accessibility bus or portal
# installed on the machine takes a name the tests own or wait for. The runtime
# folder is a throw-away one (a keyring's control socket lives there), and no
# session manager, Wayland display or input method of the desktop is reached.
# Every test shares the X server: browser programs running side by side hold
# many connections, more than the server's default limit of clients. The
# server never resets: a reset, when the last client leaves, drops the
# connections opened in that moment.
# GTK's accessibility bridge stays off: it would look for the assistive
# technology bus in every program.
set -euo pipefail
bus_config="$(cd "$(dirname "$0")/.." && pwd)/tests/support/session-bus.conf"

export QTWEBENGINE_DISABLE_SANDBOX=1 NO_AT_BRIDGE=1
runtime_dir=$(mktemp -d)
trap 'rm -rf "$runtime_dir"' EXIT
unset WAYLAND_DISPLAY SESSION_MANAGER DESKTOP_STARTUP_ID GTK_MODULES GTK_IM_MODULE QT_IM_MODULE XMODIFIERS \
  QT_QPA_PLATFORMTHEME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR="$runtime_dir"
xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 1024 -noreset" \
  dbus-run-session --config-file="$bus_config" -- "$@"
