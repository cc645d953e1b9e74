// Where the compact engine keeps each S-box's six key bits in a round-key
// word. Boxes 1-4 take theirs from C and sit in bits 0-31, boxes 5-8 from D
// in bits 32-63. PC-2 is applied as a bit selection, which costs three
// operations for every distinct distance its bits move by, so the places
// are chosen to make those distances few.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "cipher/des_tables.hpp"

namespace velmorantix::des::compact {

// The number of distinct distances PC-2's bits move by in one half (0: the
// boxes fed by C, 1: those fed by D) when box b sits at offset[b].
constexpr int Pc2Distances(const std::array<int, 8>& offset, int half) {
    std::uint64_t seen = 0; // bit 32 + distance
    for (int b = 4 * half; b < 4 * half + 4; ++b) {
        for (int i = 0; i < 6; ++i) {
            const int from = PC2[6 * b + i] - 1 - 28 * half;
            seen |= std::uint64_t{1} << (32 + offset[b] - 32 * half + i - from);
        }
    }
    return std::popcount(seen);
}

// The best order and spacing of each half, found by trying them all (a test
// repeats the search): 14 distances for C, 15 for D.
inline constexpr std::array<int, 8> kKeyOffset = {12, 18, 6, 0, 44, 32, 38, 56};

} // namespace velmorantix::des::compact
