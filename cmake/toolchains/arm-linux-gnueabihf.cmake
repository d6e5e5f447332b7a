# Builds for arm Linux with Debian's arm-linux-gnueabihf compilers and the arm-linux-gnueabihf libraries of a multiarch
# system (/usr/lib/arm-linux-gnueabihf): scripts/release.sh uses it, and so can anyone:
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake -DVORNA_STATIC=ON
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
# GCC notes that the passing of some arguments changed in GCC 7.1: it concerns linking with code
# built by older compilers, which a static build does not do.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
