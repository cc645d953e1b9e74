// Each generated S-box circuit equals its table on all 64 inputs, in the
// cipher's output bit order, with the outputs it gives complemented
// complemented back.

#include <gtest/gtest.h>

#include <cstdint>

#include "cipher/des_sbox_circuits.hpp"
#include "cipher/des_tables.hpp"

namespace velmorantix::des {
namespace {

using Box = void (*)(const std::uint64_t*, std::uint64_t*);

TEST(SBoxCircuits, EqualTheirTablesOnAllInputs) {
    const Box boxes[8] = {circuits::SBox1<std::uint64_t>, circuits::SBox2<std::uint64_t>,
                          circuits::SBox3<std::uint64_t>, circuits::SBox4<std::uint64_t>,
                          circuits::SBox5<std::uint64_t>, circuits::SBox6<std::uint64_t>,
                          circuits::SBox7<std::uint64_t>, circuits::SBox8<std::uint64_t>};
    // Lane k of every word carries input k: bit i of k is x[i].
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
            got ^= circuits::kInvertedOutputs[box];
            ASSERT_EQ(got, expected) << "S" << box + 1 << " input " << k;
        }
    }
}

} // namespace
} // namespace velmorantix::des
