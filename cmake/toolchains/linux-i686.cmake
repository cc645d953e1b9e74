# Cross-compiling for i686 Linux with Debian's g++-i686-linux-gnu, running the target's
# programs under qemu-i386:
#   cmake -S . -B build/i686 --toolchain cmake/toolchains/linux-i686.cmake
set(VELMORANTIX_CROSS_TRIPLE i686-linux-gnu)
set(VELMORANTIX_CROSS_QEMU qemu-i386)
set(CMAKE_SYSTEM_PROCESSOR i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
