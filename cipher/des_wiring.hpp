// Tables derived from the standard's at compile time, for engines that
// treat the permutations as wiring.
#pragma once

#include <cstdint>

#include "cipher/des_tables.hpp"

namespace velmorantix::des {

// Where each S-box output bit goes under P: output bit m of the S-boxes is
// bit of[m] of the round function's result.
struct PInverseTable {
    std::uint8_t of[32];
};
inline constexpr PInverseTable kPInverse = [] {
    PInverseTable inverse{};
    for (int j = 0; j < 32; ++j) {
        inverse.of[P[j] - 1] = static_cast<std::uint8_t>(j);
    }
    return inverse;
}();

// Where each bit of the state after IP comes from: state bit s is block
// bit kSlot.of[s]. A bitsliced engine addresses the block's slices through
// it instead of moving them, which makes IP wiring (and IP^-1 too: after
// the rounds, block slice i holds output bit i).
struct SlotTable {
    std::uint8_t of[64];
};
inline constexpr SlotTable kSlot = [] {
    SlotTable slot{};
    for (int s = 0; s < 64; ++s) {
        slot.of[s] = static_cast<std::uint8_t>(IP[s] - 1);
    }
    return slot;
}();

} // namespace velmorantix::des
