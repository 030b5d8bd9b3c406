# Cross build for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu), its tests run under qemu-user (qemu-user) on the
# system's own 32-bit C and C++ libraries (libc6-i386, lib32stdc++6):
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DBUILD_TESTING=ON \
#     -DGTest_DIR=/where/an/i386/googletest/is/lib/cmake/GTest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Not -L /usr/i686-linux-gnu: the cross compiler's loader would still read
# the system's /etc/ld.so.cache and take libc6-i386's C library, a build of
# glibc other than its own, and a forked child of such a mix spins for ever.
# Without -L the loader and the libraries are the system's, one build, as
# they are for a program the tests start (which the kernel runs itself).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
