// Every Base64 implementation against the independent encoder and the plain
// model of the lenient rules: all lengths, irregular characters at every
// offset and around every vector width, the vector classifiers on every
// byte value, and the kernels' bounds, at the sizes where they store past
// the caches too.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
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

// Every vector kernel the build has and the machine runs, from its row.
std::vector<base64::Kernels> VectorKernels() {
    std::vector<base64::Kernels> kernels;
    for (const base64::Kernels& row : base64::kKernels) {
        if (row.implementation != Implementation::Portable &&
            dispatch::IsSupported(row.implementation)) {
            kernels.push_back(row);
        }
    }
    return kernels;
}

// The vector classifiers decide alphabet membership for many characters at
// once; check each for every byte value in every position of a text: the
// AVX2 steps of 32 characters, the AVX-512 passes of 256 under one check and
// its last step, loaded back from the end.
TEST(Base64VectorKernels, ClassifyEveryByteValueInEveryPosition) {
    struct Case {
        Implementation implementation;
        std::size_t length;    // of the text
        std::size_t positions; // the first ones, each tried in turn
    };
    const Case cases[] = {
        {Implementation::Avx2, 64, 32},
        {Implementation::Avx512, 512, 256},
        {Implementation::Avx512, 100, 100},
    };
    const std::string& alphabet = base64::Alphabet();
    bool ran = false;
    for (const Case& c : cases) {
        const base64::Kernels& row = base64::KernelsOf(c.implementation);
        if (row.implementation != c.implementation || !dispatch::IsSupported(c.implementation)) {
            continue; // not built, or not on this machine
        }
        ran = true;
        for (int value = 0; value < 256; ++value) {
            const bool member = alphabet.find(static_cast<char>(value)) != std::string::npos;
            for (std::size_t position = 0; position < c.positions; ++position) {
                std::string text(c.length, 'Q');
                text[position] = static_cast<char>(value);
                std::vector<std::uint8_t> vectorOut(c.length / 4 * 3);
                std::vector<std::uint8_t> portableOut(c.length / 4 * 3);
                const std::size_t vector = row.decode(text.data(), text.size(), vectorOut.data());
                const std::size_t portable = base64::portable::DecodeCleanGroups(
                    text.data(), text.size(), portableOut.data());
                ASSERT_EQ(vector, member ? c.length / 4 * 4 : position / 4 * 4)
                    << dispatch::NameOf(c.implementation) << ", byte " << value << " at "
                    << position;
                ASSERT_EQ(vector, portable);
                ASSERT_EQ(0, std::memcmp(vectorOut.data(), portableOut.data(), vector / 4 * 3));
            }
        }
    }
    if (!ran) {
        GTEST_SKIP() << "no vector path here";
    }
}

// The encoding kernels write 4 characters for each whole group and nothing
// past them (the codec's output is sized exactly), and read nothing past
// their input (AddressSanitizer sees the full loads).
TEST(Base64Kernels, EncodingWritesFourCharactersAGroupAndNothingMore) {
    constexpr char kCanary = '\x5A';
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 600; ++n) {
        const std::string random = Random(rng, n);
        const std::vector<std::uint8_t> bytes(random.begin(), random.end());
        std::string expected(n / 3 * 4, '\0');
        base64::portable::EncodeGroups(bytes.data(), n, expected.data());
        for (const base64::Kernels& kernel : VectorKernels()) {
            std::string out(n / 3 * 4 + 32, kCanary);
            ASSERT_EQ(kernel.encode(bytes.data(), n, out.data()), n / 3 * 3);
            ASSERT_EQ(out.substr(0, n / 3 * 4), expected)
                << dispatch::NameOf(kernel.implementation) << ", " << n << " bytes";
            ASSERT_EQ(out.substr(n / 3 * 4), std::string(32, kCanary))
                << dispatch::NameOf(kernel.implementation) << ", " << n << " bytes";
        }
    }
}

// Longer calls first reach a 64-byte boundary of their output (encoding) or
// input (decoding) with a few groups; every pair of alignments, and a
// foreign character before, at and after the boundary.
TEST(Base64Kernels, EveryAlignmentOfInputAndOutput) {
    const std::vector<base64::Kernels> kernels = VectorKernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector path here";
    }
    constexpr std::size_t kBytes = 600;
    std::mt19937 rng(9);
    const std::string random = Random(rng, kBytes);
    std::string text(kBytes / 3 * 4, '\0');
    base64::portable::EncodeGroups(reinterpret_cast<const std::uint8_t*>(random.data()), kBytes,
                                   text.data());
    std::vector<char> input(64 + text.size() + 64);
    std::vector<char> output(64 + text.size() + 64);
    const auto at = [](std::vector<char>& buffer, std::size_t offset) {
        return reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) / 64 * 64 + offset);
    };
    for (std::size_t inOffset = 0; inOffset < 64; ++inOffset) {
        for (std::size_t outOffset = 0; outOffset < 64; ++outOffset) {
            for (const base64::Kernels& kernel : kernels) {
                auto* bytes = reinterpret_cast<std::uint8_t*>(at(input, inOffset));
                std::memcpy(bytes, random.data(), kBytes);
                char* chars = at(output, outOffset);
                ASSERT_EQ(kernel.encode(bytes, kBytes, chars), kBytes);
                ASSERT_EQ(std::string_view(chars, text.size()), text)
                    << dispatch::NameOf(kernel.implementation) << ", input at " << inOffset
                    << ", output at " << outOffset;

                char* spoilt = at(input, inOffset);
                std::memcpy(spoilt, text.data(), text.size());
                const std::size_t foreign = (inOffset + outOffset) % 72;
                spoilt[foreign] = '*';
                std::uint8_t expected[kBytes];
                const std::size_t clean =
                    base64::portable::DecodeCleanGroups(spoilt, text.size(), expected);
                auto* decoded = reinterpret_cast<std::uint8_t*>(at(output, outOffset));
                ASSERT_EQ(kernel.decode(spoilt, text.size(), decoded), clean)
                    << dispatch::NameOf(kernel.implementation) << ", input at " << inOffset
                    << ", output at " << outOffset;
                ASSERT_EQ(0, std::memcmp(decoded, expected, clean / 4 * 3));
                spoilt[foreign] = text[foreign];
                ASSERT_EQ(kernel.decode(spoilt, text.size(), decoded), text.size());
                ASSERT_EQ(0, std::memcmp(decoded, random.data(), kBytes));
            }
        }
    }
}

// Calls large enough that the AVX-512 kernels store past the caches, which
// takes whole aligned lines: the encoder first lines up its output, the
// decoder its input, then carries the output's distance from a line boundary
// through every pass. Every alignment class that matters, and a foreign
// character in the first pass, just past the first part, among the streamed
// lines, in the plain passes near the end and in the last step.
TEST(Base64Kernels, StreamingCallsAtEveryKindOfAlignment) {
    const std::vector<base64::Kernels> kernels = VectorKernels();
    if (kernels.empty()) {
        GTEST_SKIP() << "no vector path here";
    }
    // Input and output together past the streaming size both ways.
    const std::size_t n = base64::kAvx512StreamingMinBytes / 2 + 1;
    std::mt19937 rng(8);
    const std::string random = Random(rng, n);
    const std::vector<std::uint8_t> bytes(random.begin(), random.end());
    std::string text(n / 3 * 4, '\0');
    base64::portable::EncodeGroups(bytes.data(), n, text.data());
    constexpr char kCanary = '\x5A';
    // Output offsets from a 64-byte boundary: lined up, not 4-byte aligned
    // (the encoder then stores normally), and long first parts.
    for (const std::size_t offset : {0u, 1u, 2u, 17u, 36u}) {
        for (const base64::Kernels& kernel : kernels) {
            std::vector<char> buffer(64 + text.size() + 64, kCanary);
            char* out = reinterpret_cast<char*>(
                (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) / 64 * 64 + offset);
            ASSERT_EQ(kernel.encode(bytes.data(), n, out), n / 3 * 3);
            ASSERT_EQ(std::string_view(out, text.size()), text)
                << dispatch::NameOf(kernel.implementation) << ", offset " << offset;
            ASSERT_EQ(out[text.size()], kCanary);
        }
    }
    const std::size_t size = text.size();
    for (const std::size_t foreign :
         {size, std::size_t{40}, std::size_t{300}, size / 2 + 1, size - 1000, size - 10}) {
        std::string spoilt = text;
        if (foreign < size) {
            spoilt[foreign] = '*';
        }
        const std::size_t room = size / 4 * 3;
        std::vector<std::uint8_t> expected(room);
        const std::size_t clean =
            base64::portable::DecodeCleanGroups(spoilt.data(), size, expected.data());
        // Input and output offsets from a 64-byte boundary: both lined up,
        // an input that is not 4-byte aligned (and so never lined up), and
        // outputs at several distances from a line.
        const std::pair<std::size_t, std::size_t> offsets[] = {{0, 0},   {16, 1}, {2, 2},
                                                               {16, 17}, {0, 36}, {48, 0}};
        for (const auto& [inOffset, outOffset] : offsets) {
            std::vector<char> input(128 + size);
            char* in = reinterpret_cast<char*>(
                (reinterpret_cast<std::uintptr_t>(input.data()) + 63) / 64 * 64 + inOffset);
            std::memcpy(in, spoilt.data(), size);
            for (const base64::Kernels& kernel : kernels) {
                std::vector<std::uint8_t> buffer(64 + room + 64, 0xA5);
                std::uint8_t* out = reinterpret_cast<std::uint8_t*>(
                    (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) / 64 * 64 + outOffset);
                ASSERT_EQ(kernel.decode(in, size, out), clean)
                    << dispatch::NameOf(kernel.implementation) << ", input at " << inOffset
                    << ", output at " << outOffset << ", foreign at " << foreign;
                ASSERT_EQ(0, std::memcmp(out, expected.data(), clean / 4 * 3))
                    << dispatch::NameOf(kernel.implementation) << ", input at " << inOffset
                    << ", output at " << outOffset << ", foreign at " << foreign;
                ASSERT_EQ(out[room], 0xA5);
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
    // too, and past two AVX-512 passes of 256 characters.
    std::vector<base64::Kernels> kernels;
    for (const base64::Kernels& row : base64::kKernels) {
        if (dispatch::IsSupported(row.implementation)) {
            kernels.push_back(row);
        }
    }
    constexpr std::uint8_t kCanary = 0xA5;
    std::mt19937 rng(6);
    for (std::size_t n = 0; n <= 600; ++n) {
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
