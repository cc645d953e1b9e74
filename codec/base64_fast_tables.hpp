// Tables for the fast Base64 paths, derived at compile time from the
// alphabet's one source (they live in read-only data; nothing runs at
// load). A test checks them against the load-time alphabet and reverse
// table.
#pragma once

#include <array>
#include <cstdint>

#include "codec/base64_tables.hpp"

namespace velmorantix::base64 {

// The alphabet position of c, or -1.
constexpr int PositionOf(unsigned char c) {
    for (int k = 0; k < 64; ++k) {
        if (static_cast<unsigned char>(kAlphabetText[k]) == c) {
            return k;
        }
    }
    return -1;
}

// Two output characters for each 12-bit value: entry v holds the characters
// of v >> 6 and v & 63, first character in the low byte.
inline constexpr auto kEncodePairs = [] {
    std::array<std::uint16_t, 4096> table{};
    for (unsigned v = 0; v < 4096; ++v) {
        const auto first = static_cast<unsigned char>(kAlphabetText[v >> 6]);
        const auto second = static_cast<unsigned char>(kAlphabetText[v & 63]);
        table[v] = static_cast<std::uint16_t>(first | (second << 8));
    }
    return table;
}();

// Set in a decode entry for a character outside the alphabet; decoded groups
// use bits 0-23 only.
inline constexpr std::uint32_t kIrregular = 0x01000000;

// kDecodeShifted[p][c]: the 6-bit value of character c moved to where the
// p-th character of a group goes in the 24-bit result, or kIrregular.
inline constexpr auto kDecodeShifted = [] {
    std::array<std::array<std::uint32_t, 256>, 4> table{};
    for (int p = 0; p < 4; ++p) {
        for (unsigned c = 0; c < 256; ++c) {
            const int v = PositionOf(static_cast<unsigned char>(c));
            table[p][c] = v < 0 ? kIrregular : static_cast<std::uint32_t>(v) << (18 - 6 * p);
        }
    }
    return table;
}();

} // namespace velmorantix::base64
