# Cross-compiling for s390x Linux with Debian's g++-s390x-linux-gnu, running the target's
# programs under qemu-s390x:
#   cmake -S . -B build/s390x --toolchain cmake/toolchains/linux-s390x.cmake
set(VELMORANTIX_CROSS_TRIPLE s390x-linux-gnu)
set(VELMORANTIX_CROSS_QEMU qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
