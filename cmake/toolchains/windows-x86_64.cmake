# Cross-compiling for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64), running the target's programs under wine (wine64):
#   cmake -S . -B build/windows --toolchain cmake/toolchains/windows-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMORANTIX_CROSS_TRIPLE x86_64-w64-mingw32)
# The POSIX thread model: GCC 12's win32 model has no std::thread.
set(CMAKE_C_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORANTIX_CROSS_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORANTIX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# wine64, through a script that keeps one wine server for a whole test run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine)
