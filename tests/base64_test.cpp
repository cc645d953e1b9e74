// The service's Base64 operations as a host calls them: the encoder against
// an independent RFC 4648 encoder, and the decoder's lenient rules with
// expected bytes worked out by hand.

#include <gtest/gtest.h>

#include <random>

#include "support/lenient_base64_model.hpp"
#include "support/module_host.hpp"
#include "support/rfc4648.hpp"

namespace velmorantix::testing {
namespace {

using Base64 = PluginTest;
using namespace std::string_literals;

std::string Hex(const std::string& s) {
    return ToHex(Bytes(s.begin(), s.end()));
}

std::string RandomString(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

TEST_F(Base64, EncodesShortInputsWithTheirPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"ABCD", "QUJDRA=="},
        {"ABCDE", "QUJDREU="},
        {"\xff\x80\xfe", "/4D+"},
        {"a\0b"s, "YQBi"},
        {"\0"s, "AA=="},
        {"\0\0\0"s, "AAAA"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(Hex(bytes));
        EXPECT_EQ(service->Base64Encode(bytes), text);
        EXPECT_EQ(service->Base64Decode(text), bytes);
    }
}

TEST_F(Base64, AllByteValuesRoundTrip) {
    std::string all;
    for (int v = 0; v < 256; ++v) {
        all += static_cast<char>(v);
    }
    const std::string text = service->Base64Encode(all);
    EXPECT_EQ(text, Rfc4648Encode(all));
    EXPECT_EQ(service->Base64Decode(text), all);
}

TEST_F(Base64, AgreesWithAnIndependentEncoderOnRandomInput) {
    std::mt19937 rng(4648);
    for (int i = 0; i < 3000; ++i) {
        const std::string bytes = RandomString(rng, rng() % 200);
        const std::string text = service->Base64Encode(bytes);
        ASSERT_EQ(text, Rfc4648Encode(bytes)) << Hex(bytes);
        ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        ASSERT_EQ(Rfc4648Decode(text), bytes);
        ASSERT_EQ(service->Base64Decode(text), bytes);
    }
}

TEST_F(Base64, UnpaddedTextDecodesLikePaddedText) {
    std::mt19937 rng(11);
    for (std::size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        const std::string bytes = RandomString(rng, n);
        std::string text = Rfc4648Encode(bytes);
        EXPECT_EQ(service->Base64Decode(text), bytes);
        while (!text.empty() && text.back() == '=') {
            text.pop_back();
        }
        EXPECT_EQ(service->Base64Decode(text), bytes) << "without padding";
    }
}

TEST_F(Base64, DecoderEdgeCases) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"QQ", "A"},
        {"QQ=", "A"},       {"QQ==", "A"},
        {"QUI", "AB"},      {"QUI=", "AB"},
        {"Q", "C"}, // the missing partner reads as 0xFF
        {"QUJDQ", "ABCC"},  {"QQ==QUJD", "A"},
        {"QUI=QUJD", "AB"}, {"QUJD=RUY", "ABC\xfd\x15\x18"},
        {"Q Q=", "C\xf4"},  {"QU\0D"s, "A\x4f\xc3"s}, // NUL is a foreign character, not an end
        {"====", "\xff"},                             // "=" first and second is foreign; third ends
        {"=", "\xff"},
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(Hex(text));
        EXPECT_EQ(Hex(service->Base64Decode(text)), Hex(bytes));
    }
}

// "QUJD" + group + "SElK" is "ABC" + "DEF" + "HIJ" when the middle group is
// "REVG". One character of the middle group replaced: a foreign character is
// decoded as 0xFF and decoding goes on; "=" does the same in the first two
// places and ends the decode in the last two.
TEST_F(Base64, OneIrregularCharacterAtEachPositionOfAGroup) {
    const std::string foreign[] = {" ", "\n", "\r",    "\t",    "-",  "_",
                                   ".", "*",  "\x80"s, "\xff"s, "\0"s};
    const std::string afterForeign[4] = {
        "ABC\xfc\x45\x46HIJ", // a = 0xFF
        "ABC\x47\xf5\x46HIJ", // b = 0xFF
        "ABC\x44\x4f\xc6HIJ", // c = 0xFF
        "ABC\x44\x45\xffHIJ", // d = 0xFF
    };
    const std::string afterEquals[4] = {afterForeign[0], afterForeign[1], "ABC\x44", "ABC\x44\x45"};
    for (int position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        for (const std::string& c : foreign) {
            std::string group = "REVG";
            group.replace(static_cast<std::size_t>(position), 1, c);
            EXPECT_EQ(Hex(service->Base64Decode("QUJD" + group + "SElK")),
                      Hex(afterForeign[position]))
                << "foreign " << Hex(c);
        }
        std::string group = "REVG";
        group[static_cast<std::size_t>(position)] = '=';
        EXPECT_EQ(Hex(service->Base64Decode("QUJD" + group + "SElK")), Hex(afterEquals[position]));
    }
}

TEST_F(Base64, IrregularTextAgreesWithThePlainModel) {
    // Mostly alphabet characters, with "=", white space, NUL, "-", "_" and
    // high bytes sprinkled in at random places and lengths of every class.
    const std::string pool = "QUJDREVGSElKabcxyz019+/"s + "= \n\r-_\0\x80\xff"s;
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 40, 'A');
        for (char& c : text) {
            c = rng() % 4 == 0 ? pool[rng() % pool.size()] : pool[rng() % 23];
        }
        ASSERT_EQ(Hex(service->Base64Decode(text)), Hex(LenientBase64DecodeModel(text)))
            << Hex(text);
    }
}

TEST_F(Base64, LineBreaksAreNotSkipped) {
    // A host that wraps its text must remove the breaks itself.
    EXPECT_EQ(Hex(service->Base64Decode("QUJD\nREVG")), Hex("ABC\xfd\x11\x15\x1b"s));
}

} // namespace
} // namespace velmorantix::testing
