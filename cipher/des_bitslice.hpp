// The rounds of the cipher on bitsliced words, for any word type W with &,
// |, ^ and ~ (one block a bit lane). The portable engine instantiates it
// with 64-bit words; the AVX2 engine, in its own translation unit, with
// 256-bit vectors.
//
// Slices follow the cipher's block bit numbering: after IP, L is slices
// 0-31 and R is slices 32-63. Round keys come as 64-bit masks (all ones or
// all zeros per key bit); widen turns one into a W.
#pragma once

#include <cstdint>

#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_tables.hpp"

namespace velmorantix::des {

// Working storage of one round function, owned (and wiped) by the caller.
template <typename W> struct RoundScratch {
    W expanded[48];    // E(half) xor round key
    W substituted[32]; // S-box outputs
    W roundOut[32];    // P of them: the round function's result
};

// The eight S-box circuits: 48 slices in, 32 out. Difference B is in the
// circuits: output j of a box is bit j of its value.
template <typename W> inline void SlicedSubstitute(W* out, const W* in) {
    circuits::SBox1(in + 0, out + 0);
    circuits::SBox2(in + 6, out + 4);
    circuits::SBox3(in + 12, out + 8);
    circuits::SBox4(in + 18, out + 12);
    circuits::SBox5(in + 24, out + 16);
    circuits::SBox6(in + 30, out + 20);
    circuits::SBox7(in + 36, out + 24);
    circuits::SBox8(in + 42, out + 28);
}

// s.roundOut = P(S(E(half) xor k)).
template <typename W, typename Widen>
inline void SlicedRoundFunction(const W* half, const std::uint64_t* k, RoundScratch<W>& s,
                                Widen widen) {
    for (int i = 0; i < 48; ++i) {
        s.expanded[i] = half[E[i] - 1] ^ widen(k[i]);
    }
    SlicedSubstitute(s.substituted, s.expanded);
    for (int j = 0; j < 32; ++j) {
        s.roundOut[j] = s.substituted[P[j] - 1];
    }
}

// The 16 rounds, encrypt (direction 0) or decrypt (non-zero). Two rounds a
// step, each half updated in place: after a step the halves are in their
// places again, so they are never exchanged, and after the last round L and
// R stand as IP^-1 takes them (difference C). round(half, key) must leave
// the round function's result in s.roundOut.
template <typename W, typename Round>
inline void SlicedRounds(W* state, const std::uint64_t (*keys)[48], int direction,
                         RoundScratch<W>& s, Round round) {
    W* const left = state;
    W* const right = state + 32;
    // Encryption: L ^= f(R), then R ^= f(L). Decryption undoes it in the
    // opposite order with the keys reversed: R ^= f(L), then L ^= f(R).
    W* const a = direction == 0 ? left : right;
    W* const b = direction == 0 ? right : left;
    for (int step = 0; step < 8; ++step) {
        const int first = direction == 0 ? 2 * step : 15 - 2 * step;
        const int second = direction == 0 ? first + 1 : first - 1;
        round(b, keys[first]);
        for (int i = 0; i < 32; ++i) {
            a[i] = a[i] ^ s.roundOut[i];
        }
        round(a, keys[second]);
        for (int i = 0; i < 32; ++i) {
            b[i] = b[i] ^ s.roundOut[i];
        }
    }
}

} // namespace velmorantix::des
