# Cross-compiling for 32-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-i686-posix), running the target's programs under wine's
# 32-bit loader:
#   cmake -S . -B build/windows-i686 --toolchain cmake/toolchains/windows-i686.cmake
# The processor is named as 32-bit Windows names it (x86).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELMORANTIX_CROSS_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-cross.cmake)
