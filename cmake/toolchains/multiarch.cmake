# Shared part of the toolchain files, which set CMAKE_SYSTEM_PROCESSOR and the GNU triplet as
# CMAKE_LIBRARY_ARCHITECTURE: the compilers are <triplet>-gcc and <triplet>-g++; programs (cmake,
# pkg-config) come from the build host; headers and libraries are looked up only where the
# target architecture's packages put them on a Debian multiarch system (/usr/lib/<triplet>,
# /usr/include/<triplet>, /usr/include).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (minizip, libdeflate) reads only the target's own .pc files, so the link line names
# the target's archives and not the build host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
