// The S-boxes as Boolean circuits, for bitsliced evaluation: SBox1 to SBox8
// take the six input bits of a box as words x[0..5] (one block a bit lane)
// and give the four output bits y[0..3], y[j] being bit j of the table value
// (the cipher's S-box output order), or its complement where bit j of
// kInvertedOutputs[box] is set: the rounds (des_bitslice.hpp) absorb those
// complements at no cost. The circuits are generated, with their generator
// in generator/; a test checks each against its table.
#pragma once

namespace velmorantix::des::circuits {

// ~a & b. A word type with a single instruction for it (AVX2's vpandn)
// supplies an overload of its own, found by argument-dependent lookup.
template <typename W> inline W AndNot(W a, W b) {
    return ~a & b;
}

#include "cipher/des_sbox_circuits.inc"

} // namespace velmorantix::des::circuits
