// Each generated S-box circuit equals its table on all 64 inputs, in the
// cipher's output bit order: the two-input circuits with the outputs they
// give complemented complemented back, the three-input ones exact; and the
// three-input gates take an input they use last as their first operand.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_sbox_circuits_lut3.hpp"
#include "cipher/des_tables.hpp"

namespace velmorantix::des {
namespace {

using Box = void (*)(const std::uint64_t*, std::uint64_t*);

// Checks boxes[box] on all 64 inputs at once: lane k of every word carries
// input k (bit i of k is x[i]).
void ExpectEqualTheirTables(const Box (&boxes)[8], const unsigned char (&inverted)[8]) {
    std::uint64_t x[6] = {};
    for (int k = 0; k < 64; ++k) {
        for (int i = 0; i < 6; ++i) {
            x[i] |= static_cast<std::uint64_t>((k >> i) & 1) << k;
        }
    }
    for (int box = 0; box < 8; ++box) {
        std::uint64_t y[4];
        boxes[box](x, y);
        for (int k = 0; k < 64; ++k) {
            const int row = 2 * (k & 1) + ((k >> 5) & 1);
            const int column =
                8 * ((k >> 1) & 1) + 4 * ((k >> 2) & 1) + 2 * ((k >> 3) & 1) + ((k >> 4) & 1);
            const int expected = SBOX[box][row][column];
            int got = 0;
            for (int j = 0; j < 4; ++j) {
                got |= static_cast<int>((y[j] >> k) & 1) << j;
            }
            got ^= inverted[box];
            ASSERT_EQ(got, expected) << "S" << box + 1 << " input " << k;
        }
    }
}

TEST(SBoxCircuits, EqualTheirTablesOnAllInputs) {
    const Box boxes[8] = {circuits::SBox1<std::uint64_t>, circuits::SBox2<std::uint64_t>,
                          circuits::SBox3<std::uint64_t>, circuits::SBox4<std::uint64_t>,
                          circuits::SBox5<std::uint64_t>, circuits::SBox6<std::uint64_t>,
                          circuits::SBox7<std::uint64_t>, circuits::SBox8<std::uint64_t>};
    ExpectEqualTheirTables(boxes, circuits::kInvertedOutputs);
}

TEST(SBoxCircuits, ThreeInputCircuitsEqualTheirTablesOnAllInputs) {
    namespace lut3 = circuits::lut3;
    const Box boxes[8] = {lut3::SBox1<std::uint64_t>, lut3::SBox2<std::uint64_t>,
                          lut3::SBox3<std::uint64_t>, lut3::SBox4<std::uint64_t>,
                          lut3::SBox5<std::uint64_t>, lut3::SBox6<std::uint64_t>,
                          lut3::SBox7<std::uint64_t>, lut3::SBox8<std::uint64_t>};
    const unsigned char exact[8] = {};
    ExpectEqualTheirTables(boxes, exact);
}

// The generic gate reads its table as vpternlogq reads its immediate (bit
// a*4 + b*2 + c, a the first operand), which an engine's one-instruction
// overload relies on: the operands' own tables come back, and gates that
// tell the operands apart.
TEST(SBoxCircuits, TernaryReadsItsTableAsTheInstructionDoes) {
    namespace lut3 = circuits::lut3;
    const std::uint64_t a = 0xF0, b = 0xCC, c = 0xAA; // bit m: input m = a*4 + b*2 + c
    struct Case {
        std::uint64_t got;
        std::uint64_t table;
    };
    const Case cases[] = {
        {lut3::Ternary<0xF0>(a, b, c), 0xF0}, // a
        {lut3::Ternary<0xCC>(a, b, c), 0xCC}, // b
        {lut3::Ternary<0xAA>(a, b, c), 0xAA}, // c
        {lut3::Ternary<0xCA>(a, b, c), 0xCA}, // a ? b : c
        {lut3::Ternary<0x40>(a, b, c), 0x40}, // a & b & ~c
        {lut3::Ternary<0x02>(a, b, c), 0x02}, // ~a & ~b & c
        {lut3::Ternary<0x00>(a, b, c), 0x00}, {lut3::Ternary<0xFF>(a, b, c) & 0xFF, 0xFF},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.got, k.table);
    }
    // Full words, not just the low byte: a ? b : c on arbitrary lanes.
    const std::uint64_t p = 0x0123456789ABCDEF, q = 0xFEDCBA9876543210, r = 0x5A5AA5A5F00F0FF0;
    EXPECT_EQ(lut3::Ternary<0xCA>(p, q, r), (p & q) | (~p & r));
    EXPECT_EQ(lut3::Ternary<0x96>(p, q, r), p ^ q ^ r);
}

// A word type with a gate of its own and no other operation, as an
// engine's vector type may be: the circuits reach the gate by
// argument-dependent lookup, so every gate is that one instruction (the
// generic form would not compile for it).
struct OwnGateWord {
    std::uint64_t v;
};
int ownGates = 0;
template <unsigned char F> OwnGateWord Ternary(OwnGateWord a, OwnGateWord b, OwnGateWord c) {
    ++ownGates;
    return {circuits::lut3::Ternary<F>(a.v, b.v, c.v)};
}

TEST(SBoxCircuits, ThreeInputCircuitsUseTheWordTypesOwnGate) {
    OwnGateWord x[6];
    std::uint64_t plain[6];
    for (int i = 0; i < 6; ++i) {
        plain[i] = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(i + 1);
        x[i] = {plain[i]};
    }
    OwnGateWord y[4];
    std::uint64_t expected[4];
    circuits::lut3::SBox1(x, y);
    circuits::lut3::SBox1(plain, expected);
    EXPECT_GT(ownGates, 0);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(y[j].v, expected[j]) << "output " << j;
    }
}

// A word that records the gates a circuit runs: each gate's operands, by
// the number of the word that was made first, inputs 0 to 5.
struct TracedWord {
    int id;
};
std::vector<std::array<int, 3>> tracedGates;
template <unsigned char F> TracedWord Ternary(TracedWord a, TracedWord b, TracedWord c) {
    tracedGates.push_back({a.id, b.id, c.id});
    return {6 + static_cast<int>(tracedGates.size()) - 1};
}

// vpternlogq overwrites its first operand: where a gate's first operand is
// needed again (by a later gate, or as an output), none of its other
// operands may be one that it uses last, which could have come first
// instead and saved the compiler a copy.
TEST(SBoxCircuits, ThreeInputGatesTakeAnInputUsedLastFirst) {
    using Traced = void (*)(const TracedWord*, TracedWord*);
    namespace lut3 = circuits::lut3;
    const Traced boxes[8] = {lut3::SBox1<TracedWord>, lut3::SBox2<TracedWord>,
                             lut3::SBox3<TracedWord>, lut3::SBox4<TracedWord>,
                             lut3::SBox5<TracedWord>, lut3::SBox6<TracedWord>,
                             lut3::SBox7<TracedWord>, lut3::SBox8<TracedWord>};
    for (int box = 0; box < 8; ++box) {
        tracedGates.clear();
        const TracedWord x[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
        TracedWord y[4];
        boxes[box](x, y);
        const auto neededAfter = [&](int id, std::size_t gate) {
            for (std::size_t later = gate + 1; later < tracedGates.size(); ++later) {
                const auto& in = tracedGates[later];
                if (std::find(in.begin(), in.end(), id) != in.end()) {
                    return true;
                }
            }
            return std::any_of(std::begin(y), std::end(y),
                               [id](TracedWord o) { return o.id == id; });
        };
        ASSERT_FALSE(tracedGates.empty());
        for (std::size_t g = 0; g < tracedGates.size(); ++g) {
            const auto& in = tracedGates[g];
            if (!neededAfter(in[0], g)) {
                continue;
            }
            for (std::size_t k = 1; k < 3; ++k) {
                EXPECT_TRUE(in[k] == in[0] || neededAfter(in[k], g))
                    << "S" << box + 1 << " gate " << g << ": operand " << k
                    << " is used last there, operand 0 is not";
            }
        }
    }
}

} // namespace
} // namespace velmorantix::des
