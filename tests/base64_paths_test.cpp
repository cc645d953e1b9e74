// Every Base64 implementation against the independent encoder and the plain
// model of the lenient rules: all lengths, irregular characters at every
// offset and around every vector width, and the vector classifier on every
// byte value.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/base64.hpp"
#include "codec/base64_fast_tables.hpp"
#include "codec/base64_kernels.hpp"
#include "codec/base64_paths.hpp"
#include "codec/base64_tables.hpp"
#include "dispatch/implementation.hpp"
#include "support/implementation_test.hpp"
#include "support/lenient_base64_model.hpp"
#include "support/rfc4648.hpp"

namespace velmorantix {
namespace {

using dispatch::Implementation;
using testing::LenientBase64DecodeModel;
using testing::Rfc4648Encode;
using namespace std::string_literals;

std::string Random(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class Base64Path : public testing::ImplementationTest {
protected:
    std::string Decode(const std::string& text) const { return CBase64().Decode(text); }
    std::string Encode(const std::string& bytes) const { return CBase64().Encode(bytes); }
};

TEST_P(Base64Path, EncodesEveryLengthLikeAnIndependentEncoder) {
    std::mt19937 rng(1);
    for (std::size_t n = 0; n <= 400; ++n) {
        const std::string bytes = Random(rng, n);
        ASSERT_EQ(Encode(bytes), Rfc4648Encode(bytes)) << "length " << n;
    }
    for (std::size_t n : {4095u, 65536u, 1u << 20}) {
        const std::string bytes = Random(rng, n);
        ASSERT_EQ(Encode(bytes), Rfc4648Encode(bytes)) << "length " << n;
    }
}

TEST_P(Base64Path, DecodesValidTextOfEveryLengthClass) {
    std::mt19937 rng(2);
    for (std::size_t n = 0; n <= 400; ++n) {
        const std::string bytes = Random(rng, n);
        std::string text = Rfc4648Encode(bytes);
        ASSERT_EQ(Decode(text), bytes) << "length " << n;
        while (!text.empty() && text.back() == '=') {
            text.pop_back();
        }
        ASSERT_EQ(Decode(text), LenientBase64DecodeModel(text)) << "unpadded, length " << n;
        // Every truncation class 4k..4k+3 of a long text.
        for (std::size_t cut = 1; cut <= 3 && cut <= text.size(); ++cut) {
            const std::string shorter = text.substr(0, text.size() - cut);
            ASSERT_EQ(Hex(Decode(shorter)), Hex(LenientBase64DecodeModel(shorter)));
        }
    }
}

TEST_P(Base64Path, OneIrregularCharacterAtEveryOffset) {
    std::mt19937 rng(3);
    const std::string valid = Rfc4648Encode(Random(rng, 750)); // 1000 characters
    std::vector<std::size_t> offsets;
    for (std::size_t p = 0; p < 300; ++p) {
        offsets.push_back(p);
    }
    for (std::size_t width = 32; width < valid.size(); width += 32) {
        offsets.insert(offsets.end(), {width - 1, width, width + 1, width + 3, width + 4});
    }
    const std::string irregular[] = {"="s, " "s, "\n"s, "-"s, "_"s, "\x80"s, "\xff"s, "\0"s, "*"s};
    for (std::size_t p : offsets) {
        for (const std::string& c : irregular) {
            std::string text = valid;
            text[p] = c[0];
            ASSERT_EQ(Hex(Decode(text)), Hex(LenientBase64DecodeModel(text)))
                << "offset " << p << " character " << Hex(c);
        }
    }
}

TEST_P(Base64Path, ManyIrregularCharactersAndEveryLength) {
    std::mt19937 rng(4);
    const std::string pool = "= \r\n-_.\x80\xff\0"s;
    for (int round = 0; round < 3000; ++round) {
        std::string text = Rfc4648Encode(Random(rng, rng() % 300));
        text.resize(text.size() - std::min<std::size_t>(text.size(), rng() % 4));
        const int spoil = static_cast<int>(rng() % 4);
        for (int k = 0; k < spoil && !text.empty(); ++k) {
            text[rng() % text.size()] = pool[rng() % pool.size()];
        }
        ASSERT_EQ(Hex(Decode(text)), Hex(LenientBase64DecodeModel(text))) << Hex(text);
    }
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, Base64Path,
                         ::testing::ValuesIn(dispatch::kAllImplementations),
                         testing::ImplementationName);

// The vector classifier decides alphabet membership for 32 characters at
// once; check it for every byte value in every position of a block.
TEST(Base64Avx2, ClassifiesEveryByteValueInEveryPosition) {
    if constexpr (!dispatch::IsBuilt(Implementation::Avx2)) {
        GTEST_SKIP() << "this build has no AVX2 path";
    } else {
        if (!dispatch::IsSupported(Implementation::Avx2)) {
            GTEST_SKIP() << "no AVX2 here";
        }
        const std::string& alphabet = base64::Alphabet();
        for (int value = 0; value < 256; ++value) {
            const bool member = alphabet.find(static_cast<char>(value)) != std::string::npos;
            for (std::size_t position = 0; position < 32; ++position) {
                std::string text(64, 'Q');
                text[position] = static_cast<char>(value);
                std::uint8_t vectorOut[48];
                std::uint8_t portableOut[48];
                const std::size_t vector =
                    base64::DecodeCleanGroupsAvx2(text.data(), text.size(), vectorOut);
                const std::size_t portable =
                    base64::DecodeCleanGroupsPortable(text.data(), text.size(), portableOut);
                ASSERT_EQ(vector, member ? 64u : position / 4 * 4) << "byte " << value;
                ASSERT_EQ(vector, portable);
                ASSERT_EQ(0, std::memcmp(vectorOut, portableOut, vector / 4 * 3));
            }
        }
    }
}

// The decoding kernels may write scratch bytes past those they decode, but
// never past 3 bytes for each whole group of their input: the codec sizes
// its output by that. A canary after an exactly sized buffer shows a step
// that writes further, whatever the allocator's slack.
TEST(Base64Kernels, DecodingWritesNothingPastThreeBytesAGroup) {
    // Every path's kernel the machine runs, called directly, short inputs
    // too.
    std::vector<base64::Kernels> kernels;
    for (const base64::Kernels& row : base64::kKernels) {
        if (dispatch::IsSupported(row.implementation)) {
            kernels.push_back(row);
        }
    }
    constexpr std::uint8_t kCanary = 0xA5;
    std::mt19937 rng(6);
    for (std::size_t n = 0; n <= 260; ++n) {
        const std::string clean = Rfc4648Encode(Random(rng, n)).substr(0, n);
        // Clean text, and text that stops each kind of step early.
        for (const std::size_t foreign : {n, n / 2, n > 40 ? n - 40 : n}) {
            std::string text = clean;
            if (foreign < n) {
                text[foreign] = '*';
            }
            for (const base64::Kernels& kernel : kernels) {
                const std::size_t room = n / 4 * 3;
                std::vector<std::uint8_t> out(room + 32, kCanary);
                kernel.decode(text.data(), n, out.data());
                for (std::size_t i = room; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], kCanary)
                        << dispatch::NameOf(kernel.implementation) << ", " << n << " characters, "
                        << "foreign at " << foreign << ", byte " << i;
                }
            }
        }
    }
}

// The fast paths' tables are derived at compile time from the alphabet's
// characters; the exact rules use the tables built at load. They must agree
// on every character and every 12-bit value.
TEST(Base64Tables, FastTablesAgreeWithTheLoadTimeTables) {
    const std::string& alphabet = base64::Alphabet();
    const std::uint32_t* reverse = base64::ReverseTable();
    ASSERT_EQ(alphabet.size(), 64u);
    for (unsigned v = 0; v < 4096; ++v) {
        const std::uint16_t pair = base64::kEncodePairs[v];
        ASSERT_EQ(static_cast<char>(pair & 0xFF), alphabet[v >> 6]) << v;
        ASSERT_EQ(static_cast<char>(pair >> 8), alphabet[v & 63]) << v;
    }
    for (int p = 0; p < 4; ++p) {
        for (unsigned c = 0; c < 256; ++c) {
            const std::uint32_t expected =
                reverse[c] == 0xFFFFFFFFu ? base64::kIrregular : reverse[c] << (18 - 6 * p);
            ASSERT_EQ(base64::kDecodeShifted[p][c], expected) << "place " << p << ", byte " << c;
        }
    }
}

} // namespace
} // namespace velmorantix
