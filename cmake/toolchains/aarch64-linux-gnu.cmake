# Builds for aarch64 Linux with Debian's aarch64-linux-gnu compilers and the aarch64-linux-gnu libraries of a multiarch
# system (/usr/lib/aarch64-linux-gnu): scripts/release.sh uses it, and so can anyone:
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DVORNA_STATIC=ON
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
