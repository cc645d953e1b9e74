// The rounds of the cipher on bitsliced words, for any word type W with &,
// |, ^ and ~ (one block a bit lane). The portable engine instantiates it
// with 64-bit words; the AVX2 and AVX-512 engines, each in its own
// translation unit, with vectors of a type of their own. The S-box circuits
// come as a set, which an engine chooses: TwoInputGates (the default) or,
// where one instruction computes any function of three words,
// ThreeInputGates.
//
// Slices follow the cipher's block bit numbering: after IP, L is slices
// 0-31 and R is slices 32-63. The key comes as 128 masks (key_masks.hpp);
// every round-key bit is a fixed choice among them, and widen turns a mask
// into a W.
//
// Some circuit outputs come complemented (the set's kInverted).
// Instead of a NOT, the slice they are xored into is then held
// complemented: a later S-box input read from it takes the complemented
// key bit, which gives the true input, and the pass ends by complementing
// the slices still held so. Which slice is held complemented at which
// point is fixed, so all of it is worked out at compile time (kPassPlan).
//
// What runs here is templates on W and constant data: no function of this
// header is a symbol of its own, so the AVX2 unit's instantiations cannot
// be shared with portable code.
#pragma once

#include <cstdint>

#include "cipher/des_key_schedule.hpp"
#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_sbox_circuits_lut3.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/des_wiring.hpp"
#include "cipher/direction.hpp"

namespace velmorantix::des {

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

// The circuits of two-input gates (des_sbox_circuits.hpp), some of whose
// outputs come complemented.
struct TwoInputGates {
    static constexpr const unsigned char (&kInverted)[8] = circuits::kInvertedOutputs;
    template <int Box, typename W> static void SBox(const W* x, W* y) { SBoxCircuit<Box>(x, y); }
};

// The circuits of three-input gates (des_sbox_circuits_lut3.hpp), for a
// word type with an instruction for any function of three words (its own
// Ternary, found by argument-dependent lookup); every output comes exact.
struct ThreeInputGates {
    static constexpr unsigned char kInverted[8] = {};
    template <int Box, typename W> static void SBox(const W* x, W* y) {
        if constexpr (Box == 0) {
            circuits::lut3::SBox1(x, y);
        } else if constexpr (Box == 1) {
            circuits::lut3::SBox2(x, y);
        } else if constexpr (Box == 2) {
            circuits::lut3::SBox3(x, y);
        } else if constexpr (Box == 3) {
            circuits::lut3::SBox4(x, y);
        } else if constexpr (Box == 4) {
            circuits::lut3::SBox5(x, y);
        } else if constexpr (Box == 5) {
            circuits::lut3::SBox6(x, y);
        } else if constexpr (Box == 6) {
            circuits::lut3::SBox7(x, y);
        } else {
            circuits::lut3::SBox8(x, y);
        }
    }
};

// The order SlicedPass runs the rounds in: encryption L ^= f(R), then
// R ^= f(L), with rounds 0, 1, ...; decryption undoes it, R ^= f(L) then
// L ^= f(R), with rounds 15, 14, .... Round n of the run reads the half at
// slice RunSource(n) and updates the one at RunTarget(n).
consteval int RunRound(Direction direction, int n) {
    return direction == Direction::Encrypt ? n : 15 - n;
}
consteval int RunSource(Direction direction, int n) {
    return (n % 2 == 0) == (direction == Direction::Encrypt) ? 32 : 0;
}
consteval int RunTarget(Direction direction, int n) {
    return 32 - RunSource(direction, n);
}

// For one pass (16 rounds) in one direction: for each round, in the order
// they run, whether it reads R, and the key mask each S-box input takes;
// and the slices held complemented at the end.
struct PassPlan {
    bool fromRight[16];
    std::uint8_t keyMask[16][48];
    std::uint64_t complementedAtEnd;
};

consteval PassPlan MakePassPlan(Direction direction, const unsigned char (&inverted)[8]) {
    PassPlan plan{};
    std::uint64_t complemented = 0; // bit s: slice s is held complemented
    for (int n = 0; n < 16; ++n) {
        const int round = RunRound(direction, n);
        plan.fromRight[n] = RunSource(direction, n) == 32;
        for (int i = 0; i < 48; ++i) {
            const int slice = RunSource(direction, n) + E[i] - 1;
            plan.keyMask[n][i] = static_cast<std::uint8_t>(kRoundKeySource[round][i] +
                                                           ((complemented >> slice) & 1) * 64);
        }
        for (int m = 0; m < 32; ++m) {
            if ((inverted[m / 4] >> (m % 4)) & 1) {
                complemented ^= std::uint64_t{1} << (RunTarget(direction, n) + kPInverse.of[m]);
            }
        }
    }
    plan.complementedAtEnd = complemented;
    return plan;
}

template <typename Circuits>
inline constexpr PassPlan kPassPlan[2] = {MakePassPlan(Direction::Encrypt, Circuits::kInverted),
                                          MakePassPlan(Direction::Decrypt, Circuits::kInverted)};

// The part of target ^= f(half) that S-box Box gives, the half being R if
// FromRight (the target is then L) and L otherwise: its six inputs are
// E-selected bits of the half xor round-key bits (keyMask, from the plan),
// its four outputs go through P.
template <typename Circuits, int Box, bool FromRight, typename W, typename Widen>
[[gnu::always_inline]] inline void SlicedBox(W* slices, const std::uint64_t* keyBits,
                                             const std::uint8_t* keyMask, Widen widen) {
    constexpr int kSource = FromRight ? 32 : 0;
    constexpr int kTarget = 32 - kSource;
    W x[6];
    for (int i = 0; i < 6; ++i) {
        x[i] =
            slices[kSlot.of[kSource + E[6 * Box + i] - 1]] ^ widen(keyBits[keyMask[6 * Box + i]]);
    }
    W y[4];
    Circuits::template SBox<Box>(x, y);
    for (int j = 0; j < 4; ++j) {
        W& bit = slices[kSlot.of[kTarget + kPInverse.of[4 * Box + j]]];
        bit = bit ^ y[j];
    }
}

// L ^= f(R) if FromRight, else R ^= f(L); f(half) = P(S(E(half) xor K)).
// One round is kept as a function of its own: sixteen of them inline would
// outgrow the instruction cache.
template <typename Circuits, bool FromRight, typename W, typename Widen>
[[gnu::noinline]] void SlicedRound(W* slices, const std::uint64_t* keyBits,
                                   const std::uint8_t* keyMask, Widen widen) {
    SlicedBox<Circuits, 0, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 1, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 2, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 3, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 4, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 5, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 6, FromRight>(slices, keyBits, keyMask, widen);
    SlicedBox<Circuits, 7, FromRight>(slices, keyBits, keyMask, widen);
}

// One pass, the 16 rounds on a block's 64 slices, in the order of
// RunRound. Each half is updated in place, so the halves are never
// exchanged, and after the last round L and R stand as IP^-1 takes them
// (difference C). Passes follow each other directly: the IP^-1 of one and
// the IP of the next cancel out.
template <typename Circuits = TwoInputGates, typename W, typename Widen>
inline void SlicedPass(W* slices, const std::uint64_t* keyBits, Direction direction, Widen widen) {
    const PassPlan& plan = kPassPlan<Circuits>[direction == Direction::Encrypt ? 0 : 1];
    for (int n = 0; n < 16; ++n) {
        if (plan.fromRight[n]) {
            SlicedRound<Circuits, true>(slices, keyBits, plan.keyMask[n], widen);
        } else {
            SlicedRound<Circuits, false>(slices, keyBits, plan.keyMask[n], widen);
        }
    }
    for (int s = 0; s < 64; ++s) {
        if ((plan.complementedAtEnd >> s) & 1) {
            slices[kSlot.of[s]] = ~slices[kSlot.of[s]];
        }
    }
}

} // namespace velmorantix::des
