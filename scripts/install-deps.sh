#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ventora need. Installs only
# what is missing, so running it again costs nothing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  # ventora-web: WebSockets (framing, handshake, TLS) over Qt's network module.
  qt6-websockets-dev
  libsqlcipher-dev libsodium-dev libssl-dev
  # The server backend and the throwaway cluster its tests start (openssl makes the cluster's
  # throwaway certificate).
  libpq-dev postgresql openssl
  # The sqlcipher shell: the export benchmark's baseline.
  sqlcipher
  libgtest-dev
  # The locale sources that the number tests compile with localedef (decimal comma, other
  # separators).
  locales
  fonts-liberation galculator xvfb
  clang libclang-rt-14-dev
  # scripts/format.sh: the layout of the sources is checked with this version.
  clang-format-14
  # The desktop tests: a window manager, X input and the window and screen tools.
  openbox xdotool x11-utils x11-xkb-utils
  # The browser tests: Debian's Chromium driven through WebDriver.
  chromium chromium-driver python3-selenium
  # The deployment test: the shipped nginx configuration in front of ventora-web.
  nginx
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
