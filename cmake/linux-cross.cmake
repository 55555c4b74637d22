# Cross-compiling for another Linux architecture with Debian's cross compiler
# for it (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf), included by the
# toolchain file of each architecture after it sets darvelo_cross_triplet.
# The tests run under qemu-user (cmake/cross_linux_tests.cmake).
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${darvelo_cross_triplet})

set(CMAKE_C_COMPILER ${darvelo_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${darvelo_cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${darvelo_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds the target architecture's libraries only (none that the
# build machine has for itself).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${darvelo_cross_triplet}/pkgconfig:/usr/${darvelo_cross_triplet}/lib/pkgconfig")
