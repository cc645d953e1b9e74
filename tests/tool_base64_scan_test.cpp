// The tool's one pass over Base64 text: line breaks removed and the clean
// run measured, the same on the vector path and the portable one, wherever
// a line break or a foreign byte falls in or across the vectors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/implementation.hpp"
#include "tools/base64_scan.hpp"

namespace velmorantix::cli {
namespace {

bool IsAlphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// What the scan must give, a byte at a time.
std::string Stripped(const std::string& text, std::size_t& clean) {
    std::string out;
    clean = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool lineBreak = c == '\r' || c == '\n';
        if (!lineBreak && !IsAlphabet(c) && clean == text.size()) {
            clean = i;
        }
        if (!lineBreak) {
            out += text[i];
        }
    }
    return out;
}

// Alphabet characters, in a run long enough for the vector loop.
std::string Letters(std::size_t n) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kAlphabet[(i * 7) % kAlphabet.size()];
    }
    return s;
}

// s with `what` in place of its bytes from `at`. (Built from pieces: GCC
// 12 warns of a false overlap in std::string::replace here.)
std::string With(const std::string& s, std::size_t at, const std::string& what) {
    return s.substr(0, at) + what + s.substr(at + what.size());
}

void ExpectScansAsBytes(const std::string& text) {
    std::size_t clean = 0;
    const std::string expected = Stripped(text, clean);
    for (const auto path : dispatch::kAllImplementations) {
        if (!dispatch::IsSupported(path)) {
            continue;
        }
        SCOPED_TRACE(dispatch::NameOf(path));
        std::vector<char> out(text.size() + kScanSlack, '#');
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const ScannedText scan = ScanBase64On(path, bytes, text.size(), out.data());
        EXPECT_EQ(std::string(out.data(), scan.written), expected);
        EXPECT_EQ(scan.clean, clean);
        const ScannedText count = CountBase64On(path, bytes, text.size());
        EXPECT_EQ(count.written, scan.written);
        EXPECT_EQ(count.clean, clean);
    }
}

TEST(ToolBase64Scan, LineBreaksAnywhereInAndAcrossVectors) {
    const std::string base = Letters(300);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"none", base},
        {"empty", ""},
        {"shorter than the vector loop", base.substr(0, 95)},
        {"76-column lines",
         [&] {
             std::string s;
             for (int i = 0; i < 6; ++i) {
                 s += base.substr(0, 76) + "\n";
             }
             return s;
         }()},
        {"CR LF lines",
         [&] {
             std::string s;
             for (int i = 0; i < 6; ++i) {
                 s += base.substr(0, 64) + "\r\n";
             }
             return s;
         }()},
        {"CR ending a vector, LF starting the next", With(base, 31, "\r\n")},
        {"a break in a vector's last byte", With(base, 63, "\n")},
        {"a break in a vector's first byte", With(base, 64, "\n")},
        {"three breaks in one vector", With(With(base, 33, "\n"), 40, "\r\n")},
        {"a vector of breaks only", With(base, 64, std::string(32, '\n'))},
        {"breaks in the last bytes", base + "\r\n\n"},
        {"breaks only", std::string(200, '\n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectScansAsBytes(c.text);
    }
}

// Every byte value in a vector's first, middle and last place, and in the
// tail the vector loop leaves: the clean run ends at the first that is
// neither an alphabet character nor a line break, and everything but the
// line breaks is still copied (the lenient decode takes it).
TEST(ToolBase64Scan, EveryByteValueWhereverItFalls) {
    const std::string base = Letters(200);
    for (const std::size_t at : {0U, 17U, 31U, 32U, 95U, 150U, 199U}) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(::testing::Message() << "byte " << value << " at " << at);
            // A line break right after it, too.
            ExpectScansAsBytes(base.substr(0, at) + static_cast<char>(value) + "\n" +
                               base.substr(at + 1));
        }
    }
}

} // namespace
} // namespace velmorantix::cli
