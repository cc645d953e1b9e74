// The S-boxes as circuits of three-input gates, for bitsliced evaluation
// where one instruction computes any function of three words (AVX-512's
// vpternlogq): lut3::SBox1 to SBox8 take the six input bits of a box as
// words x[0..5] (one block a bit lane) and give the four output bits
// y[0..3], y[j] being bit j of the table value (the cipher's S-box output
// order). Every output comes exact: a gate takes its inputs complemented
// for free, so no complement is left over for the rounds. The circuits are
// generated, with their generator in generator/; a test checks each against
// its table.
#pragma once

namespace velmorantix::des::circuits::lut3 {

// The gate with truth table F: its value for inputs a, b and c (one bit of
// each) is bit a*4 + b*2 + c of F, the convention of vpternlogq's immediate
// with a its first operand, so that Ternary<F>(a, b, c) is
// _mm512_ternarylogic_epi64(a, b, c, F). This form works for any word type
// with &, |, ^ and ~; a type with the instruction supplies an overload of
// its own (template <unsigned char F> Word Ternary(Word, Word, Word)),
// found by argument-dependent lookup and preferred as the more specialised.
template <unsigned char F, typename W> inline W Ternary(W a, W b, W c) {
    W r = a ^ a; // NOLINT(misc-redundant-expression): zero, in any word type
    if constexpr ((F & 0x01) != 0) {
        r = r | (~a & ~b & ~c);
    }
    if constexpr ((F & 0x02) != 0) {
        r = r | (~a & ~b & c);
    }
    if constexpr ((F & 0x04) != 0) {
        r = r | (~a & b & ~c);
    }
    if constexpr ((F & 0x08) != 0) {
        r = r | (~a & b & c);
    }
    if constexpr ((F & 0x10) != 0) {
        r = r | (a & ~b & ~c);
    }
    if constexpr ((F & 0x20) != 0) {
        r = r | (a & ~b & c);
    }
    if constexpr ((F & 0x40) != 0) {
        r = r | (a & b & ~c);
    }
    if constexpr ((F & 0x80) != 0) {
        r = r | (a & b & c);
    }
    return r;
}

#include "cipher/des_sbox_circuits_lut3.inc"

} // namespace velmorantix::des::circuits::lut3
