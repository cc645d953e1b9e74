// --lines: one message a line, as exports of encrypted fields are kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

using namespace std::string_literals;

// Runs the built tool with --lines as a child process and compares its output with what the
// module, loaded into the test itself, makes of the same lines. The fixture holds that module and
// its cipher, and the tool gets the same key in hex, so both sides must agree byte for byte. The
// tests go from small inputs to faults, a long multi-threaded run and an option clash. Exit code 1
// stands for faulty data, 2 for wrong usage.
const std::string kTool = VELMORANTIX_TOOL_PATH;
const char* const kKeyHex = "0123456789abcdef";

// The variable is taken out of the child's environment, so a setting in the shell that starts the
// tests does not reach the tool.
ProgramResult Tool(std::vector<std::string> args, const std::string& stdinText) {
    args.insert(args.begin(), kTool);
    ProgramRun run(std::move(args), stdinText);
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// The lines of an input as --lines takes them: ended by LF, with a CR just
// before the LF taken as part of the line end. Any other CR, and a last
// line without LF, are the line's own.
std::vector<std::string> LinesOf(const std::string& input) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < input.size();) {
        const std::size_t lf = input.find('\n', from);
        if (lf == std::string::npos) {
            lines.push_back(input.substr(from));
            break;
        }
        const std::size_t end = lf > from && input[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back(input.substr(from, end - from));
        from = lf + 1;
    }
    return lines;
}

// n bytes of anything but LF: CR and zero bytes among them.
std::string AnyButLineFeed(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
        if (c == '\n') {
            c = '\r';
        }
    }
    return bytes;
}

// The first line (counted from 1) that `odd` picks out, and how many, as
// the tool's warning names them; empty if none.
template <typename Pick>
std::string OddLines(const std::vector<std::string>& lines, Pick odd, const char* what) {
    std::size_t first = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && odd(lines[i].back()) && count++ == 0) {
            first = i + 1;
        }
    }
    if (count == 0) {
        return {};
    }
    return "line " + std::to_string(first) + " of " + what +
           (count == 1 ? " ends" : " and " + std::to_string(count - 1) + " other line");
}

class ToolLines : public ::testing::Test {
protected:
    std::string Sealed(const std::string& line) const {
        return cipher_.base64Encode(cipher_.encrypt(line, FromHex(kKeyHex)));
    }
    std::string Unsealed(const std::string& line) const {
        const auto plain =
            cipher_.decrypt(cipher_.encrypt(line, FromHex(kKeyHex)), FromHex(kKeyHex));
        return {plain.begin(), plain.end()};
    }

    // Must stay declared before cipher_, which is initialised from it; members are built in the
    // order of declaration.
    const host::Module module_{VELMORANTIX_MODULE_PATH};
    const host::Cipher cipher_ = module_.cipher();
};

// Each line is its own message, whatever ends it; an empty line stays one.
TEST_F(ToolLines, EachLineIsOneMessage) {
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> lines; // what the input's lines hold
    } cases[] = {
        {"LF", "attack at dawn\nhello\n", {"attack at dawn", "hello"}},
        {"CR LF", "attack at dawn\r\nhello\r\n", {"attack at dawn", "hello"}},
        {"empty lines", "\nfirst\n\n\nlast\n", {"", "first", "", "", "last"}},
        {"no LF at the end", "one\ntwo", {"one", "two"}},
        {"a block exactly", "12345678\n", {"12345678"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sealed, plain, encoded;
        // Every expected line ends in a plain LF, whatever ended it in the input: "one\ntwo" is
        // expected back as "one\ntwo\n", and CR LF loses its CR.
        for (const std::string& line : c.lines) {
            sealed += Sealed(line) + "\n";
            plain += line + "\n";
            encoded += cipher_.base64Encode(line) + "\n";
        }
        ProgramResult r = Tool({"encrypt", "--lines", "--key-hex", kKeyHex}, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, sealed);
        // Decrypts the expected text, not the output of the run before, so a fault in encrypting
        // cannot hide or cause one here.
        r = Tool({"decrypt", "--lines", "--key-hex", kKeyHex}, sealed);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, plain);
        r = Tool({"base64", "--lines"}, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, encoded);
        r = Tool({"base64", "-d", "--lines"}, encoded);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, plain);
    }
}

// What encrypt --lines and base64 --lines write, their decode reads back:
// each line's bytes, CRs and zero bytes too, on any number of threads, with
// lines across the seams of the chunks the input is read in (256 KiB) and
// lines far longer than one. What cannot come back as it was is named: a
// line ending in a zero byte (decrypt takes it for zero fill), and output
// ending in CR (read back, CR LF is a line end).
TEST_F(ToolLines, WhatItWritesItReadsBack) {
    constexpr std::size_t kRead = std::size_t{1} << 18;
    std::string seams = AnyButLineFeed(kRead - 1, 1) + "\r\n"; // CR and LF either side of a seam
    seams += AnyButLineFeed(3 * kRead + 5, 2) + "\n";          // longer than a read
    seams += AnyButLineFeed(kRead + 3, 3) + "\n" + AnyButLineFeed(kRead, 4) + "\n";
    for (int i = 0; i < 3000; ++i) {
        seams += AnyButLineFeed(static_cast<std::size_t>(i % 50), 5 + i) + (i % 7 ? "\n" : "\r\n");
    }
    seams += AnyButLineFeed(kRead / 2, 9) + "\r"; // a CR ends the input
    std::string many;
    for (int i = 0; i < 60000; ++i) {
        many += AnyButLineFeed(static_cast<std::size_t>(i % 31), 100 + i) + "\n";
    }
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"zero bytes, inside and ending lines", "a\0b\nend\0\n\0\0\nlast"s},
        {"a CR ending the input", "one\nabc\r"},
        {"CRs inside lines", "a\rb\n\rfirst\nend\r\r\n\r\r\n"},
        {"empty lines and no LF at the end", "\n\nx\n\ny"},
        {"CR LF", "one\r\ntwo\r\n\r\n"},
        {"long lines across chunk seams", seams},
        {"one long line alone", AnyButLineFeed(std::size_t{5} << 19, 10)},
        {"many short lines", many},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = LinesOf(c.input);
        std::string sealed, unsealed, encoded, plain;
        std::vector<std::string> unsealedLines;
        for (const std::string& line : lines) {
            sealed += Sealed(line) + "\n";
            unsealedLines.push_back(Unsealed(line));
            unsealed += unsealedLines.back() + "\n";
            encoded += cipher_.base64Encode(line) + "\n";
            plain += line + "\n";
        }
        const auto isZero = [](char b) { return b == '\0'; };
        const auto isCr = [](char b) { return b == '\r'; };
        const std::string zeroEnds = OddLines(lines, isZero, "the plaintext");
        const std::string crEnds = OddLines(unsealedLines, isCr, "the output");
        const std::string crEndsPlain = OddLines(lines, isCr, "the output");
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            ProgramResult r =
                Tool({"encrypt", "--lines", "--threads", threads, "--key-hex", kKeyHex}, c.input);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == sealed);
            EXPECT_EQ(r.err.find("zero byte") != std::string::npos, !zeroEnds.empty()) << r.err;
            EXPECT_NE(r.err.find(zeroEnds), std::string::npos) << r.err;
            r = Tool({"decrypt", "--lines", "--threads", threads, "--key-hex", kKeyHex}, sealed);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == unsealed);
            EXPECT_EQ(r.err.find("ends in CR") != std::string::npos ||
                          r.err.find("end in CR") != std::string::npos,
                      !crEnds.empty())
                << r.err;
            EXPECT_NE(r.err.find(crEnds), std::string::npos) << r.err;
            r = Tool({"base64", "--lines", "--threads", threads}, c.input);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == encoded);
            EXPECT_EQ(r.err, "");
            r = Tool({"base64", "-d", "--lines", "--threads", threads}, encoded);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(r.out == plain);
            EXPECT_NE(r.err.find(crEndsPlain), std::string::npos) << r.err;
            EXPECT_EQ(r.err.empty(), crEndsPlain.empty()) << r.err;
        }
    }
}

// A faulty line, or output that would not stay one line, names its line;
// a file target is left as it was.
TEST_F(ToolLines, AFaultNamesItsLineAndWritesNothing) {
    const std::string good = Sealed("fine");
    const std::string longText = cipher_.base64Encode(std::string((2 << 20) + 1, 'x'));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* error;
    } cases[] = {
        {"Base64 that is not",
         {"decrypt", "--lines"},
         good + "\n" + good + "\nQU D\n",
         "line 3: invalid Base64 text: byte 0x20 at offset 2"},
        {"not whole blocks",
         {"decrypt", "--lines"},
         good + "\nQUJD\n",
         "line 2: ciphertext of 3 bytes is not a whole number of 8-byte blocks"},
        {"a line break in the plaintext",
         {"decrypt", "--lines"},
         good + "\n" + Sealed("two\nlines") + "\n",
         "line 2: the plaintext holds a line break"},
        {"a line break in decoded bytes",
         {"base64", "-d", "--lines"},
         "Zm9v\nCg==\n",
         "line 2: the decoded bytes hold a line break"},
        // Base64 holds no CR: one that no LF follows is not a line end, and
        // not skipped either (that would join two lines into one message).
        {"a CR inside a line of Base64",
         {"decrypt", "--lines"},
         good + "\nQUJD\rRA==\n",
         "line 2: a CR at offset 4 is not followed by LF"},
        {"a CR ending Base64 input",
         {"base64", "-d", "--lines"},
         "Zm9v\nZm9v\r",
         "line 2: a CR at offset 4 is not followed by LF"},
        {"a fault before a lone CR",
         {"base64", "-d", "--lines"},
         "Zm9v\nZ*9v\nZm\r9v\n",
         "line 2: invalid Base64 text: character '*' at offset 1"},
        {"a long line's fault far in",
         {"base64", "-d", "--lines"},
         "Zm9v\n" + longText.substr(0, 1500001) + "*" + longText.substr(1500002) + "\n",
         "line 2: invalid Base64 text: character '*' at offset 1500001"},
        {"padding inside a long line",
         {"base64", "-d", "--lines"},
         "QQ==" + longText + "\n",
         "line 1: invalid Base64 text"},
        {"a long line holding a line break",
         {"base64", "-d", "--lines"},
         cipher_.base64Encode(std::string(3 << 20, 'a') + "\nb") + "\n",
         "line 1: the decoded bytes hold a line break"},
        {"a long line that is not whole blocks",
         {"decrypt", "--lines"},
         longText + "\n",
         "line 1: ciphertext of 2097153 bytes is not a whole number of 8-byte blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "out", "kept");
        std::vector<std::string> args = c.args;
        if (args[0] != "base64") {
            args.insert(args.end(), {"--key-hex", kKeyHex});
        }
        args.insert(args.end(), {"-o", dir / "out"});
        const ProgramResult r = Tool(args, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "out"), "kept");
    }
}

// Many lines go through in chunks on several threads, in order, and a fault
// far in names the right line.
TEST_F(ToolLines, ManyLinesKeepTheirOrderAndNumbers) {
    std::string input, sealed;
    for (int i = 0; i < 200000; ++i) {
        const std::string line = "record " + std::to_string(i);
        input += line + "\n";
    }
    ProgramResult r = Tool({"encrypt", "--lines", "--threads", "4", "--key-hex", kKeyHex}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sealed = r.out;
    // Only the first line is checked against the module; the order of the rest is checked by the
    // round trip, which must give back the numbered records exactly.
    EXPECT_EQ(sealed.substr(0, sealed.find('\n')), Sealed("record 0"));
    r = Tool({"decrypt", "--lines", "--threads", "4", "--key-hex", kKeyHex}, sealed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, input);

    // Line 150001 spoilt.
    std::size_t at = 0;
    for (int i = 0; i < 150000; ++i) {
        at = sealed.find('\n', at) + 1;
    }
    // Overwriting one character keeps the line count and every offset; '*' is outside the Base64
    // alphabet and sits at offset 0 of its line.
    sealed[at] = '*';
    r = Tool({"decrypt", "--lines", "--threads", "4", "--key-hex", kKeyHex}, sealed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 150001: invalid Base64 text: character '*' at offset 0"),
              std::string::npos)
        << r.err;
}

// A line far longer than a chunk takes memory of about twice its length
// (its bytes and its output), not several times that, and the time of
// reading it once. Two workers, so that the bound is the same on every
// machine.
TEST_F(ToolLines, ALongLineTakesMemoryOfAboutItsLength) {
    constexpr std::size_t kLine = std::size_t{48} << 20;
    const std::string line = AnyButLineFeed(kLine, 11);
    TempDir dir;
    WriteFile(dir / "plain", line + "\n");
    WriteFile(dir / "text", cipher_.base64Encode(line) + "\n");
    WriteFile(dir / "sealed", Sealed(line) + "\n");
    const struct {
        std::vector<std::string> args;
        const char* input;
        const char* output; // what the output must be, if given
    } cases[] = {
        {{"encrypt", "--key-hex", kKeyHex}, "plain", "sealed"},
        {{"decrypt", "--key-hex", kKeyHex}, "sealed", nullptr},
        {{"base64"}, "plain", "text"},
        {{"base64", "-d"}, "text", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--lines", "--threads", "2", dir / c.input, "-o", dir / "out"});
        const ProgramResult r = Tool(args, "");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.output != nullptr) {
            EXPECT_TRUE(ReadFile(dir / "out") == ReadFile(dir / c.output));
        } else {
            EXPECT_TRUE(ReadFile(dir / "out") == Unsealed(line) + "\n");
        }
#if !VELMORANTIX_SANITIZED
        EXPECT_LT(r.peakRssKiB, (3 * kLine + (std::size_t{16} << 20)) >> 10)
            << "peak resident memory for a line of 48 MiB";
#endif
    }
}

TEST_F(ToolLines, OptionsThatDoNotGoWithLines) {
    const ProgramResult r = Tool({"base64", "--lines", "-w", "10"}, "x\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("-w does not go with --lines"), std::string::npos) << r.err;
}

} // namespace
} // namespace velmorantix::testing
