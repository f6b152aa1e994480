#!/usr/bin/env bash
# Installs the Debian 12 packages Ostrelix needs to build, run, test and
# package, and the udev rule that gives the person at the seat access to
# tablets. Run as root (or with sudo available). Quick when everything is
# there. Prints what it changed on the system.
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
  clang libclang-rt-14-dev clang-format clang-tidy
  # At run time: the SVG icon engine (the window's icon).
  libqt6svg6
  # The package: icons rendered from SVG, and its checks.
  librsvg2-bin desktop-file-utils appstream lintian
  # The results store: SQLite on the station, PostgreSQL for a fleet (its server
  # also runs the store's tests).
  libsqlite3-dev libpq-dev
  postgresql
  # The test reports' tests read the PDFs back (pdftotext, pdftoppm).
  poppler-utils
)

# Access for the operator's account to attached tablets (see
# docs/real-tablet.md): the udev rule goes to /etc/udev/rules.d where this
# machine has udev and we are root. Says what it did, or why it did not.
install_udev_rules() {
  local rules target=/etc/udev/rules.d/70-ostrelix.rules
  rules="$(dirname "$0")/../res/udev/70-ostrelix.rules"
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: udev rule skipped: not root (install it by hand, see docs/real-tablet.md)"
  elif [ ! -d /etc/udev/rules.d ]; then
    echo "install-deps: udev rule skipped: no /etc/udev/rules.d (udev is not installed here)"
  elif [ -f /usr/lib/udev/rules.d/70-ostrelix.rules ]; then
    echo "install-deps: udev rule skipped: the installed ostrelix package provides it"
  elif cmp -s "$rules" "$target"; then
    echo "install-deps: udev rule $target is up to date"
  else
    cp "$rules" "$target"
    echo "install-deps: udev rule installed: $target (tablets of vendor 0x256c for the person at the seat)"
    if command -v udevadm >/dev/null && udevadm control --reload-rules 2>/dev/null; then
      udevadm trigger --subsystem-match=hidraw --subsystem-match=usb 2>/dev/null || true
      echo "install-deps: udev rules reloaded; plug attached tablets in again if they stay inaccessible"
    else
      echo "install-deps: udev is not running here: the rule takes effect when it runs"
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
  echo "install-deps: every package is installed"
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
