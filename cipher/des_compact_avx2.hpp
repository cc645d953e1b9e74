// The compact engine on AVX2: the scalar compact engine's rounds with the
// S-boxes of a round looked up together. Output bit j of S-box s for input
// v is bit 63 - v of a 64-bit constant; one variable shift (vpsllvq by v)
// brings such bits for four boxes at once to the top of their lanes, and a
// signed compare turns each into a mask for its places. No table is read
// with a secret index, and a variable shift or a compare takes the same
// time whatever its operands. The rounds keep each half expanded, a byte
// for each box's six input bits, so one byte shuffle hands every box its
// input.
//
// Two blocks share a vector, one in each 128-bit half, so no round moves
// data across the halves; up to six such pairs go through the rounds side
// by side, each a chain of dependent instructions the processor overlaps.
// A lone block (a call's only one, or an odd last one beside the pairs)
// fills all four lanes instead, with half the lookups a round.
//
// It takes the round keys of the scalar compact engine, and its ExpandKey
// gives the same words (four rounds' PC-2 in one vector). Present where
// dispatch::IsBuilt(Implementation::Avx2) holds, and entered only when the
// chooser picked AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/des_compact.hpp"
#include "cipher/direction.hpp"

namespace velmorantix::des::compact_avx2 {

// The most blocks one call takes (a multiple of four): twelve at most go
// through the rounds side by side, the rest after them. Past sixteen a
// bitsliced batch is cheaper; in triple mode past twelve, as a batch's
// three passes cost it less than three here.
inline constexpr std::size_t kMaxBlocks = 16;
inline constexpr std::size_t kMaxBlocksTriple = 12;

// ExpandKey and Transform; the round keys the same words as
// compact::ExpandKey's.
#include "cipher/compact_engine.inc"

} // namespace velmorantix::des::compact_avx2
