// The strict Base64 checker against a model written the plain way, a byte
// at a time: the same verdict, offset and length for random texts fed in
// random pieces (the checker's fast paths take sixteen and sixty-four bytes
// at a time).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "velmorantix/base64_check.hpp"

namespace velmorantix::testing {
namespace {

struct Verdict {
    std::optional<std::uint64_t> faultAt; // none: the text is good
    std::uint64_t decoded = 0;
    bool operator==(const Verdict&) const = default;
};

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Whether the last character of a short last group of `place` characters
// leaves zero in the bits no byte takes.
bool PadBitsZero(char last, std::uint64_t place) {
    const std::size_t value = kAlphabet.find(last);
    return place < 2 || (value & (place == 2 ? 15 : 3)) == 0;
}

Verdict Model(const std::string& text) {
    std::uint64_t characters = 0, last = 0, paddingEnd = 0;
    char lastLetter = 'A';
    int padding = -1;
    for (std::uint64_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            continue;
        }
        if (padding >= 0) {
            if (c == '=' && padding > 0) {
                --padding;
                paddingEnd = i + 1;
                continue;
            }
            return {i, 0};
        }
        if (c == '=') {
            if (characters % 4 < 2) {
                return {i, 0};
            }
            if (!PadBitsZero(lastLetter, characters % 4)) {
                return {last, 0};
            }
            padding = static_cast<int>(3 - characters % 4);
            paddingEnd = i + 1;
            continue;
        }
        if (!IsAlphabet(c)) {
            return {i, 0};
        }
        ++characters;
        last = i;
        lastLetter = c;
    }
    if (padding > 0) {
        return {paddingEnd, 0};
    }
    if (padding < 0 && (characters % 4 == 1 || !PadBitsZero(lastLetter, characters % 4))) {
        return {last, 0};
    }
    constexpr std::uint64_t kTail[4] = {0, 0, 1, 2};
    return {std::nullopt, characters / 4 * 3 + kTail[characters % 4]};
}

Verdict Checked(const std::string& text, std::mt19937& rng) {
    host::Base64Check check;
    try {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 150, text.size() - at);
            check.add(text.data() + at, n);
            at += n;
        }
        check.finish();
    } catch (const host::Error& e) {
        EXPECT_EQ(e.kind(), host::Error::Kind::InvalidBase64);
        EXPECT_NE(std::string(e.what()).find("at offset " + std::to_string(e.offset())),
                  std::string::npos);
        return {e.offset(), 0};
    }
    EXPECT_EQ(check.checked(), text.size());
    return {std::nullopt, check.decodedLength()};
}

// Mostly clean text in lines, sometimes padded (often as an encoder pads),
// its last character often as an encoder writes it, sometimes with one
// fault somewhere.
std::string RandomText(std::mt19937& rng) {
    std::string text;
    const std::size_t length = rng() % 300;
    const std::size_t wrap = 1 + rng() % 80;
    for (std::size_t i = 0; i < length; ++i) {
        text += kAlphabet[rng() % kAlphabet.size()];
        if (i % wrap == wrap - 1) {
            text += rng() % 4 == 0 ? "\r\n" : "\n";
        }
    }
    const std::size_t place = length % 4;
    if (place >= 2 && rng() % 2 == 0) {
        // The bits no byte takes cleared.
        char& last = text[text.find_last_not_of("\r\n")];
        last = kAlphabet[kAlphabet.find(last) & (place == 2 ? ~15U : ~3U)];
    }
    if (rng() % 3 == 0) {
        if (rng() % 2 == 0) {
            text += place == 2 ? "=\n=" : "=";
        } else {
            text += rng() % 2 == 0 ? "=" : "==";
        }
        if (rng() % 2 == 0) {
            text += "\n";
        }
    }
    if (rng() % 2 == 0 && !text.empty()) {
        const char faults[] = {' ', '=', '*', '\0', '\x80', 'A', '\t'};
        text[rng() % text.size()] = faults[rng() % sizeof faults];
    }
    return text;
}

TEST(Base64Check, AgreesWithAPlainModel) {
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = RandomText(rng);
        SCOPED_TRACE(text);
        ASSERT_EQ(Checked(text, rng), Model(text));
    }
}

// A check taken up after a clean start that was scanned elsewhere (as the
// tool's workers scan their chunks) ends as one given the whole text.
TEST(Base64Check, GoesOnAfterCleanTextAsOneCheck) {
    std::mt19937 rng(12);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = RandomText(rng);
        std::size_t clean = 0;
        while (clean < text.size() &&
               (IsAlphabet(text[clean]) || text[clean] == '\n' || text[clean] == '\r')) {
            ++clean;
        }
        const std::size_t cut = rng() % (clean + 1);
        std::uint64_t characters = 0, last = 0;
        char lastLetter = 0;
        for (std::size_t i = 0; i < cut; ++i) {
            if (IsAlphabet(text[i])) {
                ++characters;
                last = i;
                lastLetter = text[i];
            }
        }
        SCOPED_TRACE(::testing::Message() << text << " taken up at " << cut);
        Verdict verdict;
        try {
            auto check = host::Base64Check::AfterCleanText(cut, characters, last,
                                                           static_cast<std::uint8_t>(lastLetter));
            check.add(text.data() + cut, text.size() - cut);
            check.finish();
            EXPECT_EQ(check.checked(), text.size());
            verdict.decoded = check.decodedLength();
        } catch (const host::Error& e) {
            verdict.faultAt = e.offset();
        }
        ASSERT_EQ(verdict, Model(text));
    }
}

} // namespace
} // namespace velmorantix::testing
