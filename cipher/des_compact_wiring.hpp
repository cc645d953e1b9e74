// The fixed bit selections and truth tables of the compact engines (scalar
// and AVX2), worked out at compile time from the standard's tables. Only
// constant data, each unit with its own copy (internal linkage), so a
// selection instantiated on one of them is the unit's own too and no code
// compiled for an instruction-set extension is shared with portable units.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher/bit_selection.hpp"
#include "cipher/des_compact_layout.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/des_wiring.hpp"

namespace velmorantix::des::compact::wiring {

template <std::size_t N, typename Source> constexpr BitSelection Selection(Source source) {
    std::array<int, N> from{};
    for (std::size_t d = 0; d < N; ++d) {
        from[d] = source(static_cast<int>(d));
    }
    return MakeBitSelection(from);
}

// State bit j is block bit IP[j] - 1; output bit i is state bit IP_INV[i] - 1.
constexpr BitSelection kIp = Selection<64>([](int j) { return IP[j] - 1; });
constexpr BitSelection kIpInverse = Selection<64>([](int i) { return IP_INV[i] - 1; });

// C and D (28 bits each) from the key word.
constexpr BitSelection kPc1C = Selection<28>([](int t) { return PC1[t] - 1; });
constexpr BitSelection kPc1D = Selection<28>([](int t) { return PC1[28 + t] - 1; });

// PC-2 for two rounds at once: C (or D) of one round in bits 0-27 and of
// the next in bits 32-59 give the C (or D) halves of both round keys.
template <int Half> constexpr BitSelection Pc2Pair() {
    return Selection<64>([](int d) {
        const int low = d % 32;
        for (int b = 4 * Half; b < 4 * Half + 4; ++b) {
            const int i = low - (kKeyOffset[b] - 32 * Half);
            if (i >= 0 && i < 6) {
                return PC2[6 * b + i] - 1 - 28 * Half + (d >= 32 ? 32 : 0);
            }
        }
        return -1;
    });
}
constexpr BitSelection kPc2CPair = Pc2Pair<0>();
constexpr BitSelection kPc2DPair = Pc2Pair<1>();

// How far C and D have rotated left by round r.
constexpr auto kRotation = [] {
    std::array<int, 16> rotation{};
    int total = 0;
    for (int r = 0; r < 16; ++r) {
        total += SHIFTS[r];
        rotation[r] = total;
    }
    return rotation;
}();

constexpr std::uint64_t kLow28 = (std::uint64_t{1} << 28) - 1;
constexpr std::uint64_t kLow32 = (std::uint64_t{1} << 32) - 1;

// Bit v of kSBoxTruth[s][j] is output bit j of S-box s for the input whose
// bit i is input i of the box (inputs 0 and 5 choose the row).
constexpr auto kSBoxTruth = [] {
    std::array<std::array<std::uint64_t, 4>, 8> bits{};
    for (int s = 0; s < 8; ++s) {
        for (int v = 0; v < 64; ++v) {
            auto x = [v](int i) { return (v >> i) & 1; };
            const int row = 2 * x(0) + x(5);
            const int col = 8 * x(1) + 4 * x(2) + 2 * x(3) + x(4);
            for (int j = 0; j < 4; ++j) {
                if ((SBOX[s][row][col] >> j) & 1) {
                    bits[s][j] |= std::uint64_t{1} << v;
                }
            }
        }
    }
    return bits;
}();

// S-box s reads the right half rotated right by this much (E).
constexpr int ExpansionShift(int s) {
    return (4 * s + 31) % 32;
}

} // namespace velmorantix::des::compact::wiring
