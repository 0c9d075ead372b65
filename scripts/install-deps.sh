#!/usr/bin/env bash
# Installs Debian packages when any is missing: the given ones, or by default those that NORV's builds and
# tests need.
set -euo pipefail

# The Windows-target tests run under Wine: the package wine has the wine, wineboot and wineserver programs
# that the scripts call (wine64 alone has none of them); xrandr (x11-xserver-utils) declares the X display's
# two monitors and xdpyinfo (x11-utils) reports them; xdotool sends input into that display through X's test extension; flock (util-linux) keeps one
# Wine session at a time.
packages=(
  cmake ninja-build g++ clang-format git
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev pkg-config
  g++-mingw-w64-x86-64-posix wine xvfb x11-utils x11-xserver-utils xdotool imagemagick util-linux file
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qt-labs-platform fonts-roboto trayer libxcb1-dev
)
if (($#)); then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
