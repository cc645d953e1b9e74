// The standard the wrapper needs. Each of its headers that needs C++20
// includes this first and keeps its body under VELMORANTIX_HAVE_CXX20, so
// under an older standard the build stops with this one error, said once,
// and not a page of them from <span>, <bit> and concepts.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "velmorantix: the wrapper needs C++20; the raw interfaces (velmorantix.hpp) work with C++17"
#define VELMORANTIX_HAVE_CXX20 0
#else
#define VELMORANTIX_HAVE_CXX20 1
#endif
