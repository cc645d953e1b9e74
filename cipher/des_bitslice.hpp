// The rounds of the cipher on bitsliced words, for any word type W with &,
// |, ^ and ~ (one block a bit lane). The portable engine instantiates it
// with 64-bit words; the AVX2 engine, in its own translation unit, with
// 256-bit vectors.
//
// Slices follow the cipher's block bit numbering: after IP, L is slices
// 0-31 and R is slices 32-63. The key comes as 64 masks, one per key bit
// (all ones or all zeros); every round-key bit is a fixed choice among them
// (kRoundKeySource), and widen turns a mask into a W.
#pragma once

#include <array>
#include <cstdint>

#include "cipher/des_key_schedule.hpp"
#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_tables.hpp"

namespace velmorantix::des {

// Where each S-box output bit goes under P: output bit m of the S-boxes is
// bit kPInverse[m] of the round function's result.
inline constexpr auto kPInverse = [] {
    std::array<std::uint8_t, 32> inverse{};
    for (int j = 0; j < 32; ++j) {
        inverse[P[j] - 1] = static_cast<std::uint8_t>(j);
    }
    return inverse;
}();

// One S-box circuit; difference B is in the circuits (output j of a box is
// bit j of its value).
template <int Box, typename W> inline void SBoxCircuit(const W* x, W* y) {
    if constexpr (Box == 0) {
        circuits::SBox1(x, y);
    } else if constexpr (Box == 1) {
        circuits::SBox2(x, y);
    } else if constexpr (Box == 2) {
        circuits::SBox3(x, y);
    } else if constexpr (Box == 3) {
        circuits::SBox4(x, y);
    } else if constexpr (Box == 4) {
        circuits::SBox5(x, y);
    } else if constexpr (Box == 5) {
        circuits::SBox6(x, y);
    } else if constexpr (Box == 6) {
        circuits::SBox7(x, y);
    } else {
        circuits::SBox8(x, y);
    }
}

// The part of target ^= f(half) that S-box Box gives: its six inputs are
// E-selected bits of half xor round-key bits, its four outputs go through P.
template <int Box, typename W, typename Widen>
[[gnu::always_inline]] inline void SlicedBox(const W* half, W* target, const std::uint64_t* keyBits,
                                             int round, Widen widen) {
    W x[6];
    for (int i = 0; i < 6; ++i) {
        x[i] = half[E[6 * Box + i] - 1] ^ widen(keyBits[kRoundKeySource[round][6 * Box + i]]);
    }
    W y[4];
    SBoxCircuit<Box>(x, y);
    for (int j = 0; j < 4; ++j) {
        W& bit = target[kPInverse[4 * Box + j]];
        bit = bit ^ y[j];
    }
}

// target ^= f(half) = P(S(E(half) xor K_round)). One round is kept as a
// function of its own: sixteen of them inline would outgrow the
// instruction cache.
template <typename W, typename Widen>
[[gnu::noinline]] void SlicedRound(const W* half, W* target, const std::uint64_t* keyBits,
                                   int round, Widen widen) {
    SlicedBox<0>(half, target, keyBits, round, widen);
    SlicedBox<1>(half, target, keyBits, round, widen);
    SlicedBox<2>(half, target, keyBits, round, widen);
    SlicedBox<3>(half, target, keyBits, round, widen);
    SlicedBox<4>(half, target, keyBits, round, widen);
    SlicedBox<5>(half, target, keyBits, round, widen);
    SlicedBox<6>(half, target, keyBits, round, widen);
    SlicedBox<7>(half, target, keyBits, round, widen);
}

// The 16 rounds, encrypt (direction 0) or decrypt (non-zero). Two rounds a
// step, each half updated in place: after a step the halves are in their
// places again, so they are never exchanged, and after the last round L and
// R stand as IP^-1 takes them (difference C).
template <typename W, typename Widen>
inline void SlicedRounds(W* state, const std::uint64_t* keyBits, int direction, Widen widen) {
    W* const left = state;
    W* const right = state + 32;
    // Encryption: L ^= f(R), then R ^= f(L). Decryption undoes it in the
    // opposite order with the rounds reversed: R ^= f(L), then L ^= f(R).
    W* const a = direction == 0 ? left : right;
    W* const b = direction == 0 ? right : left;
    for (int step = 0; step < 8; ++step) {
        const int first = direction == 0 ? 2 * step : 15 - 2 * step;
        const int second = direction == 0 ? first + 1 : first - 1;
        SlicedRound(b, a, keyBits, first, widen);
        SlicedRound(a, b, keyBits, second, widen);
    }
}

} // namespace velmorantix::des
