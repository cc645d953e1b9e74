# Cross-compiling for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64), running the target's programs under wine (wine64):
#   cmake -S . -B build/windows --toolchain cmake/toolchains/windows-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMORANTIX_CROSS_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)
