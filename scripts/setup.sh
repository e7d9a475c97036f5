#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those that are missing).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git lld
  libgtest-dev libgmock-dev
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  qtwebengine5-dev libqt5webchannel5-dev qtdeclarative5-dev
  qt5keychain-dev
  libssl-dev liblzma-dev libarchive-dev zlib1g-dev libbz2-dev
  libx11-dev libxext-dev libxcb1-dev libxcb-keysyms1-dev libqt5x11extras5-dev libgtk-3-0
  xvfb xauth dbus dbus-x11 python3 nodejs
  openssl xz-utils curl tar gzip unzip zip
  trayer x11-utils xdotool iproute2
  # A window manager that frames windows and keeps them off the tray's panel (the placement tests).
  openbox
  desktop-file-utils shellcheck clang-tidy
  # scripts/format-check.sh runs this very version: another formats some code differently.
  clang-format-14
  gnome-keyring jq
  # A notification daemon, as every desktop has: the suite proves that its tests
  # never meet the services a machine can start on demand.
  dunst
  libxml2-utils
  # The screen-reader tests read the program as a screen reader does: the
  # accessibility bus and its registry, the toolkit's bridge to it, and the
  # listener's library (run with the distribution's python3).
  at-spi2-core libatk-adaptor gir1.2-atspi-2.0 python3-pyatspi python3-gi gsettings-desktop-schemas
  # The benches read a reference command's processor time and peak memory through GNU time.
  time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's lint tools and axe-core (the page's accessibility checks), from their lock file.
command -v npm >/dev/null || {
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
}
bash scripts/page-lint.sh --install-only
