#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Non-interactive and idempotent: nothing is fetched when everything is present.
#   scripts/setup.sh          build and test tools
#   scripts/setup.sh --bench  also the peers the benchmarks compare against
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  imagemagick libpng-dev libimagequant-dev
  nettle-dev libcurl4-openssl-dev nginx-full
  libsdl2-dev
  qt6-base-dev qt6-svg-dev libgl-dev
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(ncompress hyperfine lua5.4 gzip tar python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
