# Cross-compiling for aarch64 Linux with Debian's g++-aarch64-linux-gnu, running the target's
# programs under qemu-aarch64:
#   cmake -S . -B build/aarch64 --toolchain cmake/toolchains/linux-aarch64.cmake
set(VELMORANTIX_CROSS_TRIPLE aarch64-linux-gnu)
set(VELMORANTIX_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
