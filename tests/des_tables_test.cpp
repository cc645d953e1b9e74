// The engine's tables, checked by building textbook DES from them (standard
// bit order, no differences) and comparing with the standard's known answers.
// A single mistyped entry changes these results.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "cipher/des_tables.hpp"

namespace velmorantix::des {
namespace {

// Bit 1 of the standard is the most significant bit of a width-bit value.
std::uint64_t PermuteMsbFirst(std::uint64_t in, int width, const std::uint8_t* table, int n) {
    std::uint64_t out = 0;
    for (int j = 0; j < n; ++j) {
        // Entries count from 1 at the top: with width 64, entry 1 shifts by 63 and entry 64 by 0.
        // Each selected bit is appended at the bottom, so the first entry ends up as the highest
        // of the n bits.
        out = (out << 1) | ((in >> (width - table[j])) & 1);
    }
    return out;
}

std::uint32_t Rotate28(std::uint32_t v, int k) {
    // Needs v within 28 bits. For v = 0x8000001 and k = 1 the two shifts combine to 0x10000003,
    // and the mask drops the bit that left the top, giving 3.
    return ((v << k) | (v >> (28 - k))) & 0x0FFFFFFF;
}

std::uint64_t TextbookDes(std::uint64_t key, std::uint64_t block) {
    const std::uint64_t cd = PermuteMsbFirst(key, 64, PC1, 56);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28);
    std::uint32_t d = static_cast<std::uint32_t>(cd & 0x0FFFFFFF);
    std::uint64_t subkeys[16];
    for (int r = 0; r < 16; ++r) {
        // The halves carry over from round to round, so the rotations add up and the subkeys must
        // be made in order.
        c = Rotate28(c, SHIFTS[r]);
        d = Rotate28(d, SHIFTS[r]);
        subkeys[r] = PermuteMsbFirst((std::uint64_t{c} << 28) | d, 56, PC2, 48);
    }
    const std::uint64_t ip = PermuteMsbFirst(block, 64, IP, 64);
    std::uint32_t l = static_cast<std::uint32_t>(ip >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(ip);
    for (int round = 0; round < 16; ++round) {
        const std::uint64_t x = PermuteMsbFirst(r, 32, E, 48) ^ subkeys[round];
        std::uint32_t s = 0;
        for (int b = 0; b < 8; ++b) {
            const unsigned six = static_cast<unsigned>(x >> (42 - 6 * b)) & 63;
            // The outer two bits pick the row and the middle four the column: 100101 gives row 3,
            // column 2.
            const unsigned row = ((six >> 4) & 2) | (six & 1);
            const unsigned column = (six >> 1) & 15;
            s = (s << 4) | SBOX[b][row][column];
        }
        const auto f = static_cast<std::uint32_t>(PermuteMsbFirst(s, 32, P, 32));
        const std::uint32_t next = l ^ f;
        l = r;
        r = next;
    }
    // The right half goes first, because the last pass through the loop swapped the halves once
    // more than DES does.
    return PermuteMsbFirst((std::uint64_t{r} << 32) | l, 64, IP_INV, 64);
}

struct Answer {
    std::uint64_t key, plain, cipher;
};

TEST(DesTables, TextbookDesBuiltFromThemMatchesKnownAnswers) {
    const Answer answers[] = {
        {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
        {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
        {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
        {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
        {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    };
    for (const Answer& a : answers) {
        EXPECT_EQ(TextbookDes(a.key, a.plain), a.cipher) << std::hex << a.key;
    }
}

TEST(DesTables, PermutationsAreBijectionsAndSBoxRowsArePermutations) {
    // A set drops duplicates, so a count equal to n means that no entry repeats.
    auto distinct = [](const std::uint8_t* table, int n) {
        return static_cast<int>(std::set<int>(table, table + n).size());
    };
    EXPECT_EQ(distinct(IP, 64), 64);
    EXPECT_EQ(distinct(IP_INV, 64), 64);
    EXPECT_EQ(distinct(P, 32), 32);
    EXPECT_EQ(distinct(PC1, 56), 56);
    EXPECT_EQ(distinct(PC2, 48), 48);
    for (int j = 0; j < 64; ++j) {
        // Entries count from 1 but indices from 0: IP[0] is 58, so IP_INV[57] must be 1.
        EXPECT_EQ(IP_INV[IP[j] - 1], j + 1) << "IP^-1 must undo IP at " << j;
    }
    int total = 0;
    for (int s : SHIFTS) {
        total += s;
    }
    // 28 is one full turn of each half.
    EXPECT_EQ(total, 28) << "C and D come back round after 16 rounds";
    for (int box = 0; box < 8; ++box) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(distinct(SBOX[box][row], 16), 16) << "S" << box + 1 << " row " << row;
        }
    }
}

} // namespace
} // namespace velmorantix::des
