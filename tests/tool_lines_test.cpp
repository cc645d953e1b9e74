// --lines: one message a line, as exports of encrypted fields are kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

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

class ToolLines : public ::testing::Test {
protected:
    // Gives the expected text for one line without a line feed; callers add it. Comparing for
    // equality works only because the same line under the same key seals to the same text.
    std::string Sealed(const std::string& line) const {
        return cipher_.base64Encode(cipher_.encrypt(line, FromHex(kKeyHex)));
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

// A faulty line, or output that would not stay one line, names its line;
// a file target is left as it was.
TEST_F(ToolLines, AFaultNamesItsLineAndWritesNothing) {
    const std::string good = Sealed("fine");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "out", "kept");
        std::vector<std::string> args = c.args;
        // Only encrypt and decrypt are given a key here; the base64 case goes without.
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

TEST_F(ToolLines, OptionsThatDoNotGoWithLines) {
    const ProgramResult r = Tool({"base64", "--lines", "-w", "10"}, "x\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("-w does not go with --lines"), std::string::npos) << r.err;
}

} // namespace
} // namespace velmorantix::testing
