#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing (Debian packages through apt-get).
set -euo pipefail

# librsvg2-bin and libxml2-utils: the tests render the emulator's SVG picture and read it as XML.
# clang-format: the test command checks the sources' format.
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libminizip-dev libdeflate-dev zlib1g-dev pkg-config zip unzip python3
  qemu-user-static busybox-static librsvg2-bin libxml2-utils clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
