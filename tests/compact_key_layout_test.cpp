// The compact engine's round-key layout is as good as any: no order and
// spacing of the boxes within a half makes PC-2's bits move by fewer
// distinct distances. Also checks that the layout keeps the boxes apart and
// that the key schedules (scalar and AVX2) put every round-key bit where the
// layout says.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "cipher/des_compact.hpp"
#include "cipher/des_compact_avx2.hpp"
#include "cipher/des_compact_layout.hpp"
#include "cipher/des_key_schedule.hpp"
#include "dispatch/implementation.hpp"

namespace velmorantix::des::compact {
namespace {

int FewestDistances(int half) {
    int fewest = 64;
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        // Moving every box by the same amount changes no distance, so the
        // first box sits at bit 0; the four fit in 32 bits.
        for (int g1 = 0; g1 <= 8; ++g1) {
            for (int g2 = 0; g1 + g2 <= 8; ++g2) {
                for (int g3 = 0; g1 + g2 + g3 <= 8; ++g3) {
                    const int gap[4] = {0, g1, g2, g3};
                    std::array<int, 8> offset{};
                    for (int k = 0, at = 0; k < 4; ++k) {
                        at += gap[k];
                        offset[4 * half + order[k]] = 32 * half + at;
                        at += 6;
                    }
                    fewest = std::min(fewest, Pc2Distances(offset, half));
                }
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
    return fewest;
}

TEST(CompactKeyLayout, NoLayoutNeedsFewerShifts) {
    for (int half = 0; half < 2; ++half) {
        EXPECT_EQ(Pc2Distances(kKeyOffset, half), FewestDistances(half)) << "half " << half;
    }
}

TEST(CompactKeyLayout, BoxesDoNotOverlapAndStayInTheirHalf) {
    std::uint64_t used = 0;
    for (int b = 0; b < 8; ++b) {
        const int low = b < 4 ? 0 : 32;
        ASSERT_GE(kKeyOffset[b], low);
        ASSERT_LE(kKeyOffset[b] + 6, low + 32);
        const std::uint64_t bits = std::uint64_t{63} << kKeyOffset[b];
        EXPECT_EQ(used & bits, 0u) << "box " << b + 1;
        used |= bits;
    }
}

// Both compact engines' key schedules: the AVX2 one builds the same words.
struct Expansion {
    const char* name;
    dispatch::Implementation implementation;
    void (*expand)(const std::uint8_t*, RoundKeys&) noexcept;
};

constexpr Expansion kExpansions[] = {
    {"scalar", dispatch::Implementation::Portable, ExpandKey},
#if VELMORANTIX_HAVE_AVX2
    {"avx2", dispatch::Implementation::Avx2, compact_avx2::ExpandKey},
#endif
};

TEST(CompactKeyLayout, ExpandKeyPutsEveryRoundKeyBitInItsPlace) {
    for (const Expansion& expansion : kExpansions) {
        if (!dispatch::IsSupported(expansion.implementation)) {
            continue;
        }
        SCOPED_TRACE(expansion.name);
        std::mt19937 rng(5);
        for (int trial = 0; trial < 64; ++trial) {
            std::uint8_t key[8];
            for (auto& b : key) {
                b = static_cast<std::uint8_t>(rng());
            }
            RoundKeys keys;
            expansion.expand(key, keys);
            for (int round = 0; round < 16; ++round) {
                std::uint64_t expected = 0;
                for (int k = 0; k < 48; ++k) {
                    const int bit = kRoundKeySource[round][k];
                    expected |= static_cast<std::uint64_t>((key[bit / 8] >> (bit % 8)) & 1)
                                << (kKeyOffset[k / 6] + k % 6);
                }
                ASSERT_EQ(keys[round], expected) << "round " << round;
            }
        }
    }
}

} // namespace
} // namespace velmorantix::des::compact
