# What the Linux cross toolchain files share: Debian's g++-<triple> cross
# compiler, its sysroot /usr/<triple>, and qemu-user to run the target's
# programs. A toolchain file sets VELMORANTIX_CROSS_TRIPLE, the processor and
# the qemu program, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORANTIX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target's libraries are named first: the loader would otherwise take
# what the host's /etc/ld.so.cache lists for that architecture (an amd64
# machine's /lib32 for i686), a C library of another build than the
# sysroot's loader, and threads and fork then hang.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VELMORANTIX_CROSS_QEMU};-L;/usr/${VELMORANTIX_CROSS_TRIPLE};-E;LD_LIBRARY_PATH=/usr/${VELMORANTIX_CROSS_TRIPLE}/lib)
