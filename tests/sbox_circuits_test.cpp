// Each generated S-box circuit equals its table on all 64 inputs, in the
// cipher's output bit order: the two-input circuits with the outputs they
// give complemented complemented back, the three-input ones exact.

#include <gtest/gtest.h>

#include <cstdint>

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

} // namespace
} // namespace velmorantix::des
