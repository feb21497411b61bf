#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quick when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  libboost1.81-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libisal-dev
  iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
