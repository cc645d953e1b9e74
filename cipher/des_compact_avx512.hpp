// The compact engine on AVX-512: eight blocks a 512-bit vector, one in
// each 64-bit lane, through rounds of table lookups held in registers.
//
// A round works on each half in a form of its own. Byte j of a lane holds
// what S-box j's lookup gives, eight bits worked out for the next step
// (the box's four output bits, each put where the expansion wants it); one
// gf2p8affineqb, an 8 x 8 bit transpose, turns those bytes into the
// expanded half, in which every box's input bits stand next to each other;
// one vpmultishiftqb cuts each box's six (for two boxes seven) bits out of
// it into a byte; and vpermt2b looks every box up in tables of 64 or 128
// bytes held in registers. The round's f, the other half and the round key
// are all kept in the same form, so they join by exclusive or. No table is
// read with a secret index outside the registers, and no branch or address
// depends on the key or the data: the lookups, shifts and bit gathers take
// the same time whatever their operands.
//
// The key schedule builds the round keys in that form, a bit gather
// (vpshufbitqmb) each, into the words of compact::RoundKeys; they are this
// engine's own, and only its Transform reads them. Present where
// dispatch::IsBuilt(Implementation::Avx512) holds, and entered only when the
// chooser picked AVX-512.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/des_compact.hpp"
#include "cipher/direction.hpp"

namespace velmorantix::des::compact_avx512 {

// The most blocks one call takes (a multiple of eight). Up to 32 (four
// vectors) go through the rounds side by side, the rest after them; past
// 192 a bitsliced batch is cheaper, in either mode (a batch of up to 512
// blocks costs about what 190 blocks cost here).
inline constexpr std::size_t kMaxBlocks = 192;
inline constexpr std::size_t kMaxBlocksTriple = 192;

// ExpandKey and Transform; the round keys in this engine's form.
#include "cipher/compact_engine.inc"

} // namespace velmorantix::des::compact_avx512
