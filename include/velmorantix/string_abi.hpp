// The cipher service's Base64 slots take and return std::string, so a host
// and the module must be built against the same C++ standard library with the
// same string layout: GNU libstdc++ with its C++11 string ABI, the default of
// current GCC and Clang on Linux. Both the module and the host wrapper
// include this header, so a mismatch fails to compile instead of corrupting
// memory at run time.
#pragma once

#include <string>

namespace velmorantix {

#if defined(_LIBCPP_VERSION)
#error "velmorantix: the module uses GNU libstdc++; build this host against libstdc++, not libc++"
#elif !defined(__GLIBCXX__)
#error "velmorantix: the module uses GNU libstdc++; this standard library is not it"
#elif !_GLIBCXX_USE_CXX11_ABI
#error                                                                                             \
    "velmorantix: the module uses the C++11 std::string ABI; do not define _GLIBCXX_USE_CXX11_ABI=0"
#endif

// The layout the module was built with: pointer, size, 16-byte local buffer
// (so 32 bytes on 64-bit targets, 24 on 32-bit ones).
static_assert(sizeof(std::string) == 2 * sizeof(void*) + 16 &&
                  alignof(std::string) == alignof(void*),
              "std::string layout differs from the module's");

} // namespace velmorantix
