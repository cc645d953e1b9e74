# What the Windows toolchain files share: Debian's MinGW-w64 cross compiler
# for the triple, in its POSIX thread model, its sysroot /usr/<triple>, and
# wine to run the target's programs. A toolchain file sets the processor
# and VELMORANTIX_CROSS_TRIPLE, then includes this.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model: GCC 12's win32 model has no std::thread.
set(CMAKE_C_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORANTIX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# wine, through the script that keeps one wine server for a whole test run;
# wine64 starts a 32-bit program with wine's 32-bit loader.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine)
