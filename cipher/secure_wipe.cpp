#include "cipher/secure_wipe.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <string.h>
#endif

namespace velmorantix {

void SecureWipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) {
        // The platform promises these stores are never elided.
#if defined(_WIN32)
        SecureZeroMemory(p, n);
#else
        explicit_bzero(p, n);
#endif
    }
}

} // namespace velmorantix
