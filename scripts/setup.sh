#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (as root), skipping what is there.
set -euo pipefail
# fonts-dejavu-extra: the condensed face that stands in for Tahoma in the window.
packages=(cmake ninja-build g++ pkg-config libgtest-dev qt6-base-dev fonts-dejavu-extra clang libclang-rt-14-dev
  python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Instalando: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
