#!/usr/bin/env bash
# Installs the Debian 12 packages Ostrelix needs to build, run and test.
# Run as root (or with sudo available). Quick when everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libjsoncpp-dev
  qt6-connectivity-dev
  libhidapi-dev libusb-1.0-0-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-zenhei
  libxtst-dev
  xvfb xauth
  clang libclang-rt-14-dev
  libqt6svg6
  librsvg2-bin desktop-file-utils appstream lintian
)

# Access for the operator's account to attached tablets (see
# docs/real-tablet.md); only where this machine has udev and we are root.
install_udev_rules() {
  local rules
  rules="$(dirname "$0")/../res/udev/70-ostrelix.rules"
  if [ "$(id -u)" -eq 0 ] && [ -d /etc/udev/rules.d ] && ! cmp -s "$rules" /etc/udev/rules.d/70-ostrelix.rules; then
    cp "$rules" /etc/udev/rules.d/70-ostrelix.rules
    if command -v udevadm >/dev/null; then
      udevadm control --reload-rules 2>/dev/null || true
      udevadm trigger --subsystem-match=hidraw --subsystem-match=usb 2>/dev/null || true
    fi
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  install_udev_rules
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_udev_rules
