// The key schedule as wiring: for every round and round-key bit, the key
// bit it is, worked out at compile time from PC-1, the rotations and PC-2.
//
// Key bits are numbered as the cipher reads bytes: bit i is bit (i mod 8),
// value 1 << (i mod 8), of key byte i / 8.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/des_tables.hpp"

namespace velmorantix::des {

inline constexpr auto kRoundKeySource = [] {
    std::array<std::array<std::uint8_t, 48>, 16> source{};
    // C and D as the key-bit numbers they hold.
    std::array<std::uint8_t, 56> cd{};
    for (int j = 0; j < 56; ++j) {
        cd[j] = static_cast<std::uint8_t>(PC1[j] - 1);
    }
    for (int round = 0; round < 16; ++round) {
        for (int half = 0; half < 56; half += 28) {
            for (int s = 0; s < SHIFTS[round]; ++s) {
                const std::uint8_t first = cd[half];
                for (int j = 0; j < 27; ++j) {
                    cd[half + j] = cd[half + j + 1];
                }
                cd[half + 27] = first;
            }
        }
        for (int k = 0; k < 48; ++k) {
            source[round][k] = cd[PC2[k] - 1];
        }
    }
    return source;
}();

} // namespace velmorantix::des
