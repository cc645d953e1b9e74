# Cross-compiling for 32-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-i686-posix), running the target's programs under wine's
# 32-bit loader:
#   cmake -S . -B build/windows-i686 --toolchain cmake/toolchains/windows-i686.cmake
# The processor is named as 32-bit Windows names it (x86).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMORANTIX_CROSS_TRIPLE i686-w64-mingw32)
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
# it starts a 32-bit program with wine's 32-bit loader.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine)
