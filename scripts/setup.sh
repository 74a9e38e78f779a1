#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Does nothing when
# everything is already present; uses apt-get as root, sudo otherwise.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libimgui-dev libpng-dev
  sdcc zenity xvfb xauth python3 libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt_cmd=(apt-get)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  apt_cmd=(sudo apt-get)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  apt_cmd=(sudo apt-get)
else
  echo "setup: missing packages (${missing[*]}) and no root or sudo to install them;" \
       "install them as root: apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! "${apt_cmd[@]}" install -y --no-install-recommends "${missing[@]}"; then
  "${apt_cmd[@]}" update
  "${apt_cmd[@]}" install -y --no-install-recommends "${missing[@]}"
fi
