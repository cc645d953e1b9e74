// Wiping keys and plaintext in host-side code: the wrapper, the C library
// and the tool use this one function.
#pragma once

#include <cstddef>
#include <cstring>

namespace velmorantix::host {

// Sets n bytes at p to zero in a way the compiler may not drop as a dead
// store, also just before the memory is freed.
inline void Wipe(void* p, std::size_t n) noexcept {
    if (p == nullptr || n == 0) {
        return;
    }
#if defined(__GNUC__) || defined(__clang__)
    std::memset(p, 0, n);
    // The compiler must assume the empty statement reads the memory.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    auto* bytes = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = 0;
    }
#endif
}

} // namespace velmorantix::host
