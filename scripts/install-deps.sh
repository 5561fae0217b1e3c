#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tarnbell needs.
# Idempotent: when everything is already there it only asks dpkg and returns at once.
set -euo pipefail

packages=(
  g++ clang cmake make pkg-config git
  libclang-rt-14-dev
  qt6-base-dev
  libfdt-dev device-tree-compiler
  nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  libserialport-dev libudev-dev
  xvfb xauth x11-utils imagemagick
  # install check and package: desktop entry validation, man -l, shlibdeps, lintian
  desktop-file-utils man-db groff-base dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
