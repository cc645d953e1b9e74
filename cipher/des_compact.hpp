// The compact engine: one block at a time in two 32-bit halves, for inputs
// of a few blocks, where a bitsliced batch would mostly compute empty lanes.
//
// It reads no table with a secret index. Output bit j of S-box s for input
// v is bit v of a 64-bit constant, taken with a shift by v (the shift count
// does not change the time a shift takes on the 64-bit processors this is
// built for), and IP, IP^-1, PC-1, PC-2 and P are fixed bit selections.
//
// Blocks are little-endian words: bit i is block bit i (difference A). The
// halves after IP are L = state bits 0-31 and R = state bits 32-63; R's
// bit t is half bit t, so S-box s reads R rotated right by 4s - 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/direction.hpp"
#include "cipher/key_pair.hpp"

namespace velmorantix::des::compact {

// The most blocks one call takes; beyond a few, a bitsliced batch is
// cheaper.
inline constexpr std::size_t kMaxBlocks = 4;

// Word r holds the 48 key bits of round r: six bits for each S-box, in a
// place of their own (bit i of a box's six is input i of the box).
using RoundKeys = std::uint64_t[16];
using Keys = KeyPair<RoundKeys>;

// ExpandKey and Transform; the round keys in the form above.
#include "cipher/compact_engine.inc"

} // namespace velmorantix::des::compact
