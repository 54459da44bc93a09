#!/usr/bin/env bash
# Installs every Debian package Gatehouse needs to build, test and run its demo.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  libcurl4-openssl-dev libbz2-dev bzip2 lbzip2 pbzip2 libzstd-dev zstd libssl-dev libpugixml-dev libicu-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  php-cli php-bz2 php-fpm nginx-light curl
  xvfb xauth xdotool x11-utils dbus-x11 fonts-dejavu-core imagemagick
  twm
  patchelf help2man debootstrap dpkg-dev fakeroot
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
