// The one classifier of Base64 text (host::Base64Scan): line breaks removed,
// the clean run measured and line breaks counted, on each form of its
// vector loops this machine runs, against a model that takes a byte at a
// time, wherever a line break or a foreign byte falls in or across the
// vectors and blocks, and at every alignment.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmorantix/base64_check.hpp"

namespace velmorantix::testing {
namespace {

using host::Base64Scan;

bool IsAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

bool IsBreak(unsigned char c) {
    return c == '\r' || c == '\n';
}

struct Model {
    std::string stripped;
    std::size_t clean = 0;      // bytes up to the first foreign one
    std::size_t characters = 0; // alphabet characters among them
    std::size_t breaks = 0;
    std::size_t lastNonBreak = 0;
};

// What the classifier must give, a byte at a time.
Model ModelOf(const std::string& text) {
    Model m;
    m.clean = text.size();
    m.lastNonBreak = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!IsBreak(c) && !IsAlphabet(c) && m.clean == text.size()) {
            m.clean = i;
        }
        if (IsBreak(c)) {
            ++m.breaks;
        } else {
            m.stripped += text[i];
            m.lastNonBreak = i;
            m.characters += i < m.clean ? 1 : 0;
        }
    }
    return m;
}

// Letters and digits, in a run long enough for every vector loop. No "+" or
// "/", so that where one is put decides whether its block is clean.
std::string Letters(std::size_t n) {
    static const std::string kAlphanumeric =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kAlphanumeric[(i * 7) % kAlphanumeric.size()];
    }
    return s;
}

// s with `what` in place of its bytes from `at`. (Built from pieces: GCC
// 12 warns of a false overlap in std::string::replace here.)
std::string With(const std::string& s, std::size_t at, const std::string& what) {
    return s.substr(0, at) + what + s.substr(at + what.size());
}

// Every function of the classifier on the text, on each form of its loops,
// placed at each of 32 alignments, with bytes around it that must be neither
// read into the result nor written.
void ExpectAsModel(const std::string& text) {
    const Model m = ModelOf(text);
    for (const auto loops : {Base64Scan::Loops::Baseline, Base64Scan::Loops::Avx2}) {
        if (!Base64Scan::Runs(loops)) {
            continue;
        }
        for (std::size_t align = 0; align < 32; ++align) {
            SCOPED_TRACE(::testing::Message()
                         << (loops == Base64Scan::Loops::Avx2 ? "AVX2" : "baseline")
                         << " loops, at alignment " << align);
            std::string buffer = std::string(align, '!') + text + std::string(64, '!');
            const char* at = buffer.data() + align;
            std::vector<char> out(text.size() + 64, '#');
            const Base64Scan::Stripped stripped =
                Base64Scan::StripOn(loops, at, text.size(), out.data());
            ASSERT_EQ(std::string(out.data(), stripped.written), m.stripped);
            EXPECT_EQ(std::string(out.data() + text.size(), 64), std::string(64, '#'))
                << "written past the text's length";
            EXPECT_EQ(stripped.clean, m.clean);
            const Base64Scan::Run run = Base64Scan::CleanRunOn(loops, at, text.size());
            EXPECT_EQ(run.length, m.clean);
            EXPECT_EQ(run.characters, m.characters);
            EXPECT_EQ(Base64Scan::CountLineBreaksOn(loops, at, text.size()), m.breaks);
        }
    }
    EXPECT_EQ(Base64Scan::LastNonBreak(text.data(), text.size()), m.lastNonBreak);
}

TEST(Base64Scan, LineBreaksAnywhereInAndAcrossVectors) {
    const std::string base = Letters(300);
    const auto lines = [&](std::size_t width, const char* end, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            s += base.substr(0, width) + end;
        }
        return s;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"none", base},
        {"empty", ""},
        {"\"+\" and \"/\" in every vector",
         [&] {
             std::string s = base;
             for (std::size_t i = 5; i < s.size(); i += 16) {
                 s[i] = i % 32 == 5 ? '+' : '/';
             }
             return s;
         }()},
        {"shorter than a vector", base.substr(0, 15)},
        {"shorter than the vector loops", base.substr(0, 47)},
        {"76-column lines", lines(76, "\n", 6)},
        {"CR LF lines", lines(64, "\r\n", 6)},
        {"short lines", lines(3, "\n", 60)},
        {"CR ending a vector, LF starting the next", With(base, 15, "\r\n")},
        {"a break in a vector's last byte", With(base, 63, "\n")},
        {"a break in a vector's first byte", With(base, 64, "\n")},
        {"three breaks in one vector", With(With(base, 33, "\n"), 40, "\r\n")},
        {"a vector of breaks only", With(base, 64, std::string(16, '\n'))},
        {"a vector of breaks but its first byte", With(base, 63, std::string(17, '\r'))},
        {"a block of breaks only", With(base, 64, std::string(64, '\n'))},
        {"a break in a block's last byte, CR LF across blocks", With(base, 127, "\r\n")},
        {"breaks in the last bytes", base + "\r\n\n"},
        {"breaks only", std::string(200, '\n')},
        {"over 63 blocks of text, for the counting lanes", lines(76, "\r\n", 60)},
        {"over 63 blocks of line breaks", std::string(64 * 64 + 5, '\n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAsModel(c.text);
    }
}

// Every byte value in a vector's first, middle and last place, and in the
// tails the vector loops leave: the clean run ends at the first byte that is
// neither an alphabet character nor a line break, and everything but the
// line breaks is still copied (the lenient decode takes it).
TEST(Base64Scan, EveryByteValueWhereverItFalls) {
    const std::string base = Letters(300);
    for (const std::size_t at : {0U, 7U, 15U, 16U, 31U, 63U, 64U, 130U, 191U, 255U, 280U, 299U}) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << at);
            // A line break right after it, too.
            ExpectAsModel(base.substr(0, at) + static_cast<char>(value) + "\n" +
                          base.substr(at + 1));
        }
    }
}

// Each length up to past every loop's threshold, clean or with a fault
// near the end, so each loop hands over to the next at every place.
TEST(Base64Scan, EveryLengthHandsOverBetweenTheLoops) {
    const std::string base = Letters(300);
    for (std::size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(::testing::Message() << n << " bytes");
        std::string text = base.substr(0, n);
        for (std::size_t i = 10; i < n; i += 11) {
            text[i] = '\n';
        }
        ExpectAsModel(text);
        if (n > 0) {
            ExpectAsModel(With(text, n - 1, "="));
            ExpectAsModel(With(text, n / 2, "*"));
        }
    }
}

} // namespace
} // namespace velmorantix::testing
