#!/usr/bin/env bash
# Builds the Debian package of Ostrelix (build/release/ostrelix_<version>_amd64.deb)
# and installs it with apt: the program in /usr/bin, its menu entry, icon, man
# page and udev rule. Run as root or with sudo available; needs the packages
# of scripts/install-deps.sh. Remove it with `apt remove ostrelix`.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release --target ostrelix ostrelix_icons ostrelix_package_docs
rm -f build/release/ostrelix_*.deb
(cd build/release && cpack -G DEB)
deb=$(find "$PWD/build/release" -maxdepth 1 -name 'ostrelix_*_amd64.deb' -print -quit)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "install-package: run as root to install $deb" >&2
    exit 1
  fi
fi
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "$deb"
echo "install-package: installed $(/usr/bin/ostrelix --version)"
