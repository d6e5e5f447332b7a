#!/usr/bin/env bash
# Builds the release files: the wrapper linked fully static for each target platform, stripped,
# each with a checksum file beside it, in dist/:
#   wrapper_<version>_x86_64-pc-linux-gnu
#   wrapper_<version>_aarch64-unknown-linux-gnu
#   wrapper_<version>_arm-unknown-linux-gnueabihf
# Usage: scripts/release.sh [x86_64] [aarch64] [arm]   (no argument: all three)
#        scripts/release.sh --version                 (prints the version and does nothing else)
# Installs what it needs through apt-get when it is missing (Debian 12): the compilers for each
# target, the target's architecture in dpkg and its static libraries. Each target builds in
# build-release/<triplet>/ with the toolchain file cmake/toolchains/<triplet>.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The version, from the start message's source.
version=$(sed -n 's/^constexpr int kVersion\(Major\|Minor\|Release\) = \([0-9]*\);$/\2/p' wrapper/startup.cc |
          paste -sd.)
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "release: cannot read the version from wrapper/startup.cc (got '$version')" >&2
  exit 1
fi
if [ "${1:-}" = "--version" ]; then
  echo "$version"
  exit 0
fi

# target name -> Debian architecture, GNU triplet of the compilers, name in the release file,
# machine as readelf -h names it.
declare -A deb_arch=([x86_64]=amd64 [aarch64]=arm64 [arm]=armhf)
declare -A triplet=([x86_64]=x86_64-linux-gnu [aarch64]=aarch64-linux-gnu [arm]=arm-linux-gnueabihf)
declare -A platform=([x86_64]=x86_64-pc-linux-gnu [aarch64]=aarch64-unknown-linux-gnu
                     [arm]=arm-unknown-linux-gnueabihf)
declare -A machine=([x86_64]="Advanced Micro Devices X86-64" [aarch64]=AArch64 [arm]=ARM)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(x86_64 aarch64 arm)
fi
for t in "${targets[@]}"; do
  if [ -z "${triplet[$t]:-}" ]; then
    echo "release: unknown target '$t' (x86_64, aarch64 or arm)" >&2
    exit 2
  fi
done

# What is missing: the build tools, and per target its compiler (the plain g++ when the target is
# the build host's own architecture, else the cross compiler) and its static libraries.
native=$(dpkg --print-architecture)
packages=(cmake ninja-build pkg-config binutils file)
architectures=()
for t in "${targets[@]}"; do
  a=${deb_arch[$t]}
  if [ "$a" = "$native" ]; then
    packages+=(g++)
  else
    packages+=("g++-${triplet[$t]//_/-}")
    architectures+=("$a")
  fi
  packages+=("zlib1g-dev:$a" "libminizip-dev:$a" "libdeflate-dev:$a")
done

# (Read into variables, not piped into grep -q: with pipefail, a writer cut off by grep's early
# exit would count as a failure.)
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [ "$status" = "install ok installed" ]
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
new_architectures=()
for a in "${architectures[@]}"; do
  [[ $foreign == *" $a "* ]] || new_architectures+=("$a")
done
if [ ${#missing[@]} -gt 0 ] || [ ${#new_architectures[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  for a in "${new_architectures[@]}"; do
    echo "release: adding the dpkg architecture $a"
    $sudo dpkg --add-architecture "$a"
  done
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "release: installing ${missing[*]}"
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

mkdir -p dist
for t in "${targets[@]}"; do
  tri=${triplet[$t]}
  build="$root/build-release/$tri"
  name="wrapper_${version}_${platform[$t]}"
  echo "release: $name (build-release/$tri)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNA_STATIC=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$tri.cmake" >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target wrapper
  rm -f "dist/$name" "dist/$name.sha256"
  "$tri-strip" -o "dist/$name" "$build/wrapper/wrapper"

  # Fully static: no program interpreter, no shared library (NEEDED entry), the expected
  # machine, and nothing left to strip.
  headers=$(readelf -hlW "dist/$name")
  dynamic=$(readelf -dW "dist/$name")
  sections=$(readelf -SW "dist/$name")
  if grep -q 'INTERP' <<< "$headers"; then
    echo "release: $name asks for a program interpreter" >&2
    exit 1
  fi
  if grep -q 'NEEDED' <<< "$dynamic"; then
    echo "release: $name needs shared libraries:" >&2
    grep 'NEEDED' <<< "$dynamic" >&2
    exit 1
  fi
  if ! grep -q "Machine: *${machine[$t]}\$" <<< "$headers"; then
    echo "release: $name is not built for ${machine[$t]}" >&2
    exit 1
  fi
  if grep -q '\.symtab' <<< "$sections"; then
    echo "release: $name is not stripped" >&2
    exit 1
  fi
  (cd dist && sha256sum "$name" > "$name.sha256")
  echo "release: dist/$name: $(stat -c %s "dist/$name") bytes, fully static, stripped"
done
(cd dist && for t in "${targets[@]}"; do sha256sum -c --quiet "wrapper_${version}_${platform[$t]}.sha256"; done)
