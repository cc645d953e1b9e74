// Blocks as little-endian 64-bit words: block bit i is bit (i mod 8) of
// byte i / 8 (difference A), which is bit i of the word.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmorantix::des {

// The n bytes at p (n from 1 to 8) as a block, zero-padded.
inline std::uint64_t LoadBlock(const std::uint8_t* p, std::size_t n) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (n == 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

inline void StoreBlock(std::uint64_t v, std::uint8_t* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) {
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
}

} // namespace velmorantix::des
