# Builds for x86_64 Linux with Debian's x86_64-linux-gnu compilers and the x86_64-linux-gnu libraries of a multiarch
# system (/usr/lib/x86_64-linux-gnu): scripts/release.sh uses it, and so can anyone:
#   cmake -S . -B build-x86_64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-linux-gnu.cmake -DVORNA_STATIC=ON
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
