# Cross-compiles for arm64 with Debian's cross toolchain (g++-aarch64-linux-gnu) and the
# arm64 development packages installed beside the build machine's own (multiarch):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# scripts/install-deps --arch arm64 installs them; scripts/package --arch arm64 uses this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and their CMake and pkg-config files are the arm64 ones; programs run during
# the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Test programs (and the discovery of their tests) run under qemu-user with the arm64
# libraries of the multiarch installation (libc6:arm64 gives /lib/ld-linux-aarch64.so.1),
# looked up at their own paths: no `-L /usr/aarch64-linux-gnu`. With that prefix the
# program loader came from the cross toolchain's C library and libc.so.6 from the
# multiarch one, two builds of glibc whose private loader data differ: every program
# that started a thread or forked then looped for ever in glibc's list of thread stacks.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
