// The command-line tool as a user runs it: the built binary on files it
// makes here, checked by exit code, output and the files it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

// The path is compiled in through a macro, so the tests run the binary of this build and not one
// found through PATH.
const std::string kTool = VELMORANTIX_TOOL_PATH;

// Runs the built tool with the given arguments, standard input and extra environment, and returns
// what it printed and its exit code. VELMORANTIX_PLUGIN is unset for the run, so a value in the
// developer's shell cannot choose another module; a test that needs the variable builds its own
// ProgramRun.
ProgramResult Tool(std::vector<std::string> args, const std::string& stdinText = "",
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    // The program's own path has to be the first element of the command line. The vector was taken
    // by value, so the caller's list stays as it was, which matters where a test reuses one.
    args.insert(args.begin(), kTool);
    ProgramRun run(std::move(args), stdinText);
    run.env = std::move(env);
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// Gives n bytes that depend on n and the seed alone, so a failing case can be repeated exactly. A
// byte is the low eight bits of one generator output and may have any value, zero and line breaks
// included. The last byte is never zero, because a plain decrypt drops trailing zeros and a round
// trip would then come back short. With n of 0 the result is empty.
std::string RandomText(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    if (!s.empty() && s.back() == '\0') {
        s.back() = 'z'; // zero bytes at the end would go with the padding
    }
    return s;
}

// Looks for this one path, the same one the tests execute, so a base64 installed elsewhere counts
// as absent and those tests are skipped.
bool HaveCoreutilsBase64() {
    return std::filesystem::exists("/usr/bin/base64");
}

// Checks decryption against fixed bytes, which a round trip cannot do: a cipher changed the same
// way in both directions would still undo itself. The 48 hex digits are 24 bytes, three blocks of
// 8, and the expected text is 24 characters long with its final space, so no zero fill is
// involved.
TEST(Tool, DecryptsTheKnownAnswer) {
    const Bytes cipher = FromHex("4423cffd32b387f360afc6b29777d640ead5b2268b93a057");
    const ProgramResult r = Tool({"decrypt", "--key-hex", "0123456789abcdef"},
                                 std::string(cipher.begin(), cipher.end()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Now is the time for all ");
    // The warning belongs on standard error; the exact comparison of standard output above shows
    // that it does not mix with the plaintext.
    EXPECT_NE(r.err.find("visible to other users"), std::string::npos) << "--key-hex warns";
}

// One way of giving a key and one output form. The key is held as raw bytes, and source decides
// how the test hands it to the tool.
struct RoundTrip {
    const char* name;
    std::string key;
    const char* source; // key-file, key-env or key-hex
    // The extra arguments are separate for the two directions because they differ: the wrapped
    // case passes -w 10 when encrypting, while decrypting needs just -a.
    std::vector<std::string> encryptExtra;
    std::vector<std::string> decryptExtra;
    // Plaintext length in bytes. The table mixes whole blocks with partial ones: 1000 is 125
    // blocks of 8, while 1001 is filled up to 1008 and 5 up to 8.
    std::size_t length;
};

// For each case, writes a plaintext and a key, encrypts to a file, decrypts that file to another
// and compares the result with the start. Both directions get the same key arguments and
// environment.
TEST(Tool, RoundTripsFilesWithEveryKeySourceAndForm) {
    const RoundTrip cases[] = {
        {"single, key file", "8bytekey", "key-file", {}, {}, 1000},
        {"triple, key file", "sixteen byte key", "key-file", {}, {}, 1001},
        {"triple 11 bytes, env", "secret-key!", "key-env", {}, {}, 5},
        {"empty key, hex, asked for", "", "key-hex", {"--empty-key"}, {"--empty-key"}, 17},
        {"single, base64", "8bytekey", "key-file", {"--base64"}, {"--base64"}, 100},
        {"triple, base64 wrapped", "sixteen byte key", "key-env", {"-a", "-w", "10"}, {"-a"}, 333},
        {"one block", "k", "key-hex", {}, {}, 8},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Using the length as the seed gives the cases different but repeatable texts.
        const std::string plain = RandomText(c.length, static_cast<unsigned>(c.length));
        WriteFile(dir / "plain", plain);
        WriteFile(dir / "key", c.key);
        std::vector<std::string> keyArgs;
        std::vector<std::pair<std::string, std::string>> env;
        // The char pointer is wrapped in a std::string so that == compares the text; two bare
        // pointers would be compared as addresses.
        if (std::string(c.source) == "key-file") {
            keyArgs = {"--key-file", dir / "key"};
        } else if (std::string(c.source) == "key-env") {
            keyArgs = {"--key-env", "TEST_KEY"};
            env = {{"TEST_KEY", c.key}};
        } else {
            // Hex carries a key of any bytes on the command line: "k" becomes 6b. The empty key
            // becomes an empty argument, which the tool refuses unless --empty-key is given too.
            keyArgs = {"--key-hex", ToHex(FromText(c.key))};
        }
        std::vector<std::string> enc = {"encrypt", dir / "plain", "-o", dir / "sealed"};
        enc.insert(enc.end(), keyArgs.begin(), keyArgs.end());
        enc.insert(enc.end(), c.encryptExtra.begin(), c.encryptExtra.end());
        ProgramResult r = Tool(enc, "", env);
        // An ASSERT leaves the whole test, not just this round of the loop: without a sealed file
        // the decrypt step would have nothing to work on.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // With -o naming a file, standard output has to stay empty.
        EXPECT_EQ(r.out, "");

        std::vector<std::string> dec = {"decrypt", dir / "sealed", "-o", dir / "back"};
        dec.insert(dec.end(), keyArgs.begin(), keyArgs.end());
        dec.insert(dec.end(), c.decryptExtra.begin(), c.decryptExtra.end());
        r = Tool(dec, "", env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / "back"), plain);

        // The binary form is exactly what the module computes.
        if (c.encryptExtra.empty()) {
            // The module is loaded into the test process and called directly, as a second route to
            // the same bytes. Cases with extra encrypt arguments are left out, among them the
            // Base64 ones, whose file holds text and not the binary ciphertext.
            host::Module module(VELMORANTIX_MODULE_PATH);
            const Bytes expected = module.cipher().encrypt(plain, c.key);
            EXPECT_EQ(ReadFile(dir / "sealed"), std::string(expected.begin(), expected.end()));
        }
    }
}

// The tool reads about 1 MiB at a time (1048560 bytes, whole blocks and
// whole Base64 groups) and transforms the chunks on several threads; the
// bytes are those of one call whatever the threads, also where the input
// ends exactly at a chunk's end.
TEST(Tool, EveryThreadCountGivesTheBytesOfOneCall) {
    // Has to equal the tool's own chunk size, or the lengths below miss the boundary they aim at.
    // 1048576 / 24 is 43690 in whole numbers, and 43690 * 24 is 1048560. A multiple of 24 holds
    // whole 8-byte cipher blocks and whole 3-byte Base64 groups, so a chunk can be encrypted or
    // encoded without bytes from its neighbour.
    constexpr std::size_t kChunk = (std::size_t{1} << 20) / 24 * 24;
    host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const std::string key = "secret-key!";
    // The first length, 2097120, ends exactly at the end of the second chunk. The second leaves 13
    // bytes for a third, short chunk, which encryption fills up to 16.
    for (const std::size_t length : {2 * kChunk, 2 * kChunk + 13}) {
        TempDir dir;
        const std::string plain = RandomText(length, static_cast<unsigned>(length));
        const Bytes sealedBytes = cipher.encrypt(plain, key);
        const std::string sealed(sealedBytes.begin(), sealedBytes.end());
        const std::string text = cipher.base64Encode(sealedBytes);
        // What decrypt gives with --keep-padding: the plaintext and its zero fill. That is no
        // zeros for the first length and three for the second.
        const std::string padded = plain + std::string(sealed.size() - plain.size(), '\0');
        WriteFile(dir / "plain", plain);
        WriteFile(dir / "sealed", sealed);
        // Without -w, encrypt -a writes one unbroken line and a line break, so the break is added
        // here and in the expected text below.
        WriteFile(dir / "text", text + "\n");
        WriteFile(dir / "key", key);
        const struct {
            const char* name;
            std::vector<std::string> args;
            std::string input;
            // A reference, so the megabytes of expected output are not copied into the table. The
            // row that builds text + "\n" binds it to a temporary, which lives as long as the
            // array because the array is initialised with braces; assigning such a row later would
            // leave the reference dangling.
            const std::string& expected;
        } forms[] = {
            {"encrypt", {"encrypt"}, dir / "plain", sealed},
            {"encrypt --base64", {"encrypt", "-a"}, dir / "plain", text + "\n"},
            {"decrypt", {"decrypt"}, dir / "sealed", plain},
            {"decrypt --keep-padding", {"decrypt", "--keep-padding"}, dir / "sealed", padded},
            {"decrypt --base64", {"decrypt", "-a"}, dir / "text", plain},
        };
        for (const auto& form : forms) {
            for (const char* threads : {"1", "2", "3", "8"}) {
                SCOPED_TRACE(::testing::Message()
                             << form.name << ", " << length << " bytes, " << threads << " threads");
                std::vector<std::string> args = form.args;
                args.insert(args.end(), {"--threads", threads, "--key-file", dir / "key",
                                         form.input, "-o", dir / "out"});
                const ProgramResult r = Tool(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on a
                // failure, here some two megabytes of random bytes or more.
                EXPECT_TRUE(ReadFile(dir / "out") == form.expected) << "output differs";
            }
        }
    }
}

// Compares encoding with coreutils byte for byte, both on one line and with the default wrapping,
// then decodes crosswise: coreutils reads the tool's text and the tool reads that of coreutils.
TEST(Tool, Base64MatchesCoreutils) {
    if (!HaveCoreutilsBase64()) {
        GTEST_SKIP() << "coreutils base64 is not installed";
    }
    TempDir dir;
    // Lengths 0 to 3 cover the empty input and the three possible remainders of a 3-byte group. 57
    // bytes make 76 characters, exactly one full line at the default width, and 58 bytes spill
    // over to a second line.
    for (std::size_t n : {0u, 1u, 2u, 3u, 57u, 58u, 1000u, 100000u}) {
        SCOPED_TRACE(n);
        const std::string bytes = RandomText(n, static_cast<unsigned>(n) + 1);
        WriteFile(dir / "bytes", bytes);
        const ProgramResult oneLine = Tool({"base64", "-w", "0", dir / "bytes"});
        const ProgramResult wrapped = Tool({"base64", dir / "bytes"});
        const ProgramResult peerOneLine =
            RunProgram(ProgramRun({"/usr/bin/base64", "-w", "0", dir / "bytes"}));
        const ProgramResult peerWrapped =
            RunProgram(ProgramRun({"/usr/bin/base64", dir / "bytes"}));
        ASSERT_EQ(oneLine.exitCode, 0) << oneLine.err;
        EXPECT_EQ(oneLine.out, peerOneLine.out);
        EXPECT_EQ(wrapped.out, peerWrapped.out);
        const ProgramResult back = RunProgram(ProgramRun({"/usr/bin/base64", "-d"}, wrapped.out));
        EXPECT_EQ(back.out, bytes);
        EXPECT_EQ(Tool({"base64", "-d"}, peerWrapped.out).out, bytes);
    }
}

// Shows that encrypt -a is the binary ciphertext in standard Base64 and nothing else, by letting
// coreutils decode it. The 500 bytes are filled to 504, which makes 672 characters: ten lines of
// 64 and one of 32.
TEST(Tool, EncryptedBase64IsWhatCoreutilsDecodes) {
    if (!HaveCoreutilsBase64()) {
        GTEST_SKIP() << "coreutils base64 is not installed";
    }
    const std::string plain = RandomText(500, 9);
    // Here -o - names standard output explicitly, which is also the way to force binary ciphertext
    // onto a terminal.
    const ProgramResult binary =
        Tool({"encrypt", "--key-hex", "0123456789abcdef", "-o", "-"}, plain);
    const ProgramResult text =
        Tool({"encrypt", "--key-hex", "0123456789abcdef", "-a", "-w", "64"}, plain);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(RunProgram(ProgramRun({"/usr/bin/base64", "-d"}, text.out)).out, binary.out);
    // Line breaks in either convention are stripped before decoding.
    std::string crlf;
    for (char c : text.out) {
        // Both branches are made strings so that the conditional has one type. Each line feed
        // becomes CR LF and other characters are copied.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(Tool({"decrypt", "--key-hex", "0123456789abcdef", "-a"}, crlf).out, plain);
}

// The plaintext's own two zeros and the one byte of fill look alike after decryption. A plain
// decrypt drops all three and returns 13 bytes; --keep-padding returns all 16.
TEST(Tool, KeepPaddingKeepsTheZeroFill) {
    // The count of 15 is needed: built from the bare literal, the string would stop at the first
    // zero and hold 13 characters.
    const std::string plain("ends in zeros\0\0", 15);
    const ProgramResult sealed = Tool({"encrypt", "--key-hex", "00ff", "-o", "-"}, plain);
    // Also guards the steps below: 15 bytes fill up to two blocks of 8.
    ASSERT_EQ(sealed.out.size(), 16u);
    EXPECT_EQ(Tool({"decrypt", "--key-hex", "00ff"}, sealed.out).out, "ends in zeros");
    const ProgramResult kept = Tool({"decrypt", "--key-hex", "00ff", "--keep-padding"}, sealed.out);
    EXPECT_EQ(kept.out, std::string(plain + '\0'));
}

// Nothing in gives nothing out in both directions: encryption adds no block of fill to an empty
// input, and decryption takes zero bytes as a whole number of blocks.
TEST(Tool, EmptyInputGivesEmptyOutput) {
    for (const char* command : {"encrypt", "decrypt"}) {
        // The last "-" names standard input as the input, and Tool feeds it an empty text by
        // default.
        const ProgramResult r = Tool({command, "--key-hex", "01", "-o", "-", "-"});
        EXPECT_EQ(r.exitCode, 0) << command << ": " << r.err;
        EXPECT_EQ(r.out, "") << command;
    }
}

// One run that has to fail. In the table below, exit code 1 goes with ciphertext of a wrong
// length, and 2 with the other cases: arguments, keys, files and modules.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the output file's path
    // Fed to standard input. It is the data in most rows, and the key in those with --key-fd 0,
    // which therefore take /dev/null as their input.
    std::string stdinText;
    int exitCode;
    // A part of the expected error text, searched for in standard error, so a row can fix just the
    // words that matter.
    const char* message;
};

// Runs each row in its own directory and checks four things: the exit code, the message, the
// number of lines on standard error and that no file was left, whether the output itself or a
// temporary one.
TEST(Tool, ErrorsHaveAnExitCodeAMessageAndLeaveNoFile) {
    // Thirteen bytes are one block of 8 and 5 over, so decryption has to refuse them. The Base64
    // row below encodes the same 13 bytes.
    const std::string thirteen(13, 'x');
    // The key rows sit around the limit of 16 bytes. The hex key has 34 digits, so 17 bytes.
    // "sixteen-byte-key" is 16 characters and passes the limit by its line break alone, which
    // earns the longer advice; "seventeen-byte-k!" is 17 without the break and gets the general
    // message.
    const ErrorCase cases[] = {
        {"missing key", {"encrypt", "-o", "@"}, "data", 2, "no key given"},
        {"key too long",
         {"encrypt", "--key-hex", "00112233445566778899aabbccddeeff00", "-o", "@"},
         "data",
         2,
         "longer than 16 bytes"},
        // As "echo KEY > FILE" writes a key: said so, with the ways to a
        // raw key.
        {"a 16-byte key and a line break",
         {"encrypt", "--key-fd", "0", "/dev/null", "-o", "@"},
         "sixteen-byte-key\n",
         2,
         "longer than 16 bytes only by the line break at its end, which would be part of the key; "
         "write the key without one (printf '%s' KEY > FILE), or make a random key with "
         "velmorantix keygen -o FILE"},
        {"a 16-byte key and a Windows line break",
         {"decrypt", "--key-fd", "0", "/dev/null", "-o", "@"},
         "sixteen-byte-key\r\n",
         2,
         "only by the line break"},
        {"a 17-byte key and a line break",
         {"encrypt", "--key-fd", "0", "/dev/null", "-o", "@"},
         "seventeen-byte-k!\n",
         2,
         "longer than 16 bytes; the cipher would ignore the rest, so it is refused"},
        {"two key sources",
         {"encrypt", "--key-hex", "00", "--key-env", "HOME", "-o", "@"},
         "data",
         2,
         "one key source"},
        {"bad hex key", {"decrypt", "--key-hex", "xyz1", "-o", "@"}, "", 2, "hex digits"},
        {"unset key variable",
         {"encrypt", "--key-env", "NO_SUCH_VARIABLE_HERE", "-o", "@"},
         "data",
         2,
         "names an environment variable that is not set"},
        {"empty key", {"encrypt", "--key-hex", "", "-o", "@"}, "data", 2, "--empty-key"},
        {"empty key file",
         {"decrypt", "--key-file", "/dev/null", "-o", "@"},
         "",
         2,
         "the key is empty"},
        {"ciphertext of 13 bytes",
         {"decrypt", "--key-hex", "01", "-o", "@"},
         thirteen,
         1,
         "13 bytes is not a whole number of 8-byte blocks"},
        {"base64 ciphertext of 13 bytes",
         {"decrypt", "-a", "--key-hex", "01", "-o", "@"},
         "eHh4eHh4eHh4eHh4eA==\n",
         1,
         "13 bytes is not a whole number"},
        {"unreadable input",
         {"encrypt", "--key-hex", "01", "/no/such/input", "-o", "@"},
         "",
         2,
         "cannot open /no/such/input"},
        {"missing module",
         {"--plugin", "/no/such/libvelmorantix.so.1", "encrypt", "--key-hex", "01", "-o", "@"},
         "data",
         2,
         "/no/such/libvelmorantix.so.1"},
        {"not a module", {"--plugin", "/bin/sh", "base64", "-o", "@"}, "data", 2, "/bin/sh"},
        {"unknown option", {"encrypt", "--frobnicate", "-o", "@"}, "", 2, "unknown option"},
        {"unknown command", {"scramble"}, "", 2, "unknown command"},
        {"option of another command",
         {"base64", "--keep-padding", "-o", "@"},
         "",
         2,
         "does not apply to base64"},
        {"no threads", {"encrypt", "--threads", "0", "-o", "@"}, "", 2, "from 1 to 64"},
        {"too many threads", {"decrypt", "--threads", "65", "-o", "@"}, "", 2, "from 1 to 64"},
        {"threads not a number", {"encrypt", "--threads", "x", "-o", "@"}, "", 2, "'x'"},
        {"threads for keygen", {"keygen", "--threads", "2", "-o", "@"}, "", 2, "does not apply"},
        {"no threads for base64", {"base64", "--threads", "0", "-o", "@"}, "", 2, "from 1 to 64"},
        {"wrap without base64",
         {"encrypt", "-w", "10", "--key-hex", "01", "-o", "@"},
         "",
         2,
         "add --base64"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // The output path is not known until the directory exists, so the copy of the
            // arguments gets it here. A row without "@" is run as it stands.
            if (a == "@") {
                a = dir / "out";
            }
        }
        const ProgramResult r = Tool(args, c.stdinText);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Counts line breaks: one for the error, and a second when the output holds the word
        // "warning", as --key-hex warns about the key besides the error. An error spread over two
        // lines, or printed twice, fails here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                  1 + static_cast<long>(r.err.find("warning") != std::string::npos))
            << "one line of error: " << r.err;
        // The message after << is evaluated on failure alone, so front() is not called on an empty
        // list.
        EXPECT_TRUE(dir.Entries().empty()) << "left behind: " << dir.Entries().front();
    }
}

// Binary ciphertext is refused when standard output is a terminal, but -o - overrides that and
// Base64 text is let through.
TEST(Tool, RefusesBinaryCiphertextOnATerminal) {
    if (!std::filesystem::exists("/usr/bin/script")) {
        GTEST_SKIP() << "util-linux script is not installed";
    }
    // script gives the tool a terminal for its standard output.
    TempDir dir;
    WriteFile(dir / "plain", "to a terminal");
    // script takes the command as one string for a shell, not as a list of arguments. The slash
    // binds tighter than the plus, so the file's path is formed before the strings are joined.
    const std::string command = kTool + " encrypt --key-hex 01 " + dir / "plain";
    // The e in -qec makes script return the command's own exit code, which the checks rely on, and
    // /dev/null takes the typescript file.
    const ProgramResult refused =
        RunProgram(ProgramRun({"/usr/bin/script", "-qec", command, "/dev/null"}));
    EXPECT_EQ(refused.exitCode, 2);
    // Searched for in out, not err: the tool's standard output and standard error share script's
    // terminal, and script copies what appears there to its own standard output.
    EXPECT_NE(refused.out.find("refusing to write binary ciphertext to a terminal"),
              std::string::npos)
        << refused.out;
    const ProgramResult forced =
        RunProgram(ProgramRun({"/usr/bin/script", "-qec", command + " -o -", "/dev/null"}));
    EXPECT_EQ(forced.exitCode, 0) << forced.out;
    const ProgramResult text =
        RunProgram(ProgramRun({"/usr/bin/script", "-qec", command + " -a", "/dev/null"}));
    EXPECT_EQ(text.exitCode, 0) << text.out;
}

// Three bytes are not a whole block, so decrypt fails after its output was named. The old content
// has to survive, and the single directory entry shows that no temporary file stays beside it.
TEST(Tool, AFailedRunKeepsAnExistingOutputFile) {
    TempDir dir;
    WriteFile(dir / "out", "precious");
    const ProgramResult r = Tool({"decrypt", "--key-hex", "01", "-o", dir / "out"}, "123");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(dir / "out"), "precious");
    EXPECT_EQ(dir.Entries().size(), 1u);
}

TEST(Tool, InfoAndVersionNameTheModule) {
    const ProgramResult info = Tool({"info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Velmorantix"), std::string::npos);
    EXPECT_NE(info.out.find("29615389-7F1E-457b-BE24-EA04A507306E"), std::string::npos);
    EXPECT_NE(info.out.find("257"), std::string::npos);
    EXPECT_NE(info.out.find("libvelmorantix.so.1"), std::string::npos);
    const ProgramResult version = Tool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("velmorantix 1.0.0.1"), std::string::npos);
    EXPECT_NE(version.out.find("version 257"), std::string::npos);
    // The environment variable chooses the module too.
    ProgramRun withVariable({kTool, "info"});
    withVariable.env = {{"VELMORANTIX_PLUGIN", "/no/such/module.so"}};
    const ProgramResult viaEnv = RunProgram(withVariable);
    EXPECT_EQ(viaEnv.exitCode, 2);
    EXPECT_NE(viaEnv.err.find("/no/such/module.so"), std::string::npos);
}

TEST(Tool, HelpExplainsPaddingAndLineBreaks) {
    EXPECT_NE(Tool({"decrypt", "--help"}).out.find("--keep-padding"), std::string::npos);
    EXPECT_NE(Tool({"decrypt", "--help"}).out.find("line breaks"), std::string::npos);
    EXPECT_NE(Tool({"encrypt", "--help"}).out.find("--key-file"), std::string::npos);
    EXPECT_NE(Tool({"--help"}).out.find("exit status"), std::string::npos);
    // The two ways of asking for a command's help have to print the same text.
    EXPECT_EQ(Tool({"help", "base64"}).out, Tool({"base64", "--help"}).out);
}

// The help is written for the system the tool runs on (Windows' tool has
// its own words, tested under wine): the module's file name, --key-fd, the
// signals' exit status and the terminal's end-of-input key.
TEST(Tool, HelpIsWrittenForPosix) {
    const ProgramResult overview = Tool({"--help"});
    // The two help texts are searched as one: a required phrase may stand in either, and a Windows
    // one may stand in neither.
    const std::string all = overview.out + Tool({"encrypt", "--help"}).out;
    for (const char* said : {"libvelmorantix.so.1", "--key-fd", "128 + N", "Ctrl-D", "/dev/fd/N"}) {
        EXPECT_NE(all.find(said), std::string::npos) << "the help does not say " << said;
    }
    for (const char* unsaid : {"velmorantix.dll", "Ctrl-Z", "0xC000013A", "/?"}) {
        EXPECT_EQ(all.find(unsaid), std::string::npos) << "the help says " << unsaid;
    }
    // Without arguments the tool prints the overview as well, but on standard error and with exit
    // code 2, so a pipe reading its output gets no help text as data.
    const ProgramResult none = Tool({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, overview.out);
}

// Streams a large file and checks that memory stays far below its size.
void ExpectStreams(const std::vector<std::string>& args, std::size_t expectedOutput) {
    constexpr std::size_t kSize = 64u << 20;
    TempDir dir;
    {
        std::string block(1 << 20, '\0');
        std::mt19937 rng(64);
        for (char& c : block) {
            c = static_cast<char>(rng());
        }
        // The enclosing braces end the stream's life here, which flushes and closes the file
        // before the tool opens it.
        std::ofstream out(dir / "large", std::ios::binary);
        for (std::size_t i = 0; i < kSize / block.size(); ++i) {
            // The same random block is written 64 times; the changing first byte, 0 to 63, keeps
            // any two of them from being equal.
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::vector<std::string> full = {kTool};
    full.insert(full.end(), args.begin(), args.end());
    // The input and output follow the caller's arguments, so args starts with the command and
    // carries its options alone.
    full.insert(full.end(), {dir / "large", "-o", dir / "result"});
    ProgramRun run(full);
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    const ProgramResult r = RunProgram(run);
    // An ASSERT leaves just this helper, which has to return void for it to compile; the calling
    // test goes on.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Checks the size of the output, not its bytes; other tests compare the content.
    EXPECT_EQ(std::filesystem::file_size(dir / "result"), expectedOutput);
#if !VELMORANTIX_SANITIZED
    // The limit is 32 MiB, half the input, so a run that held the whole input in memory would
    // exceed it. Sanitized builds skip the check because the sanitizer's own memory counts towards
    // the peak.
    EXPECT_LT(r.peakRssKiB, 32 * 1024) << "peak resident memory for a 64 MiB input";
#endif
}

// What the tool says about keys: a key file of text with a trailing line
// break is used as it is, with a warning naming the fix; a --key-env argument that
// is not a variable's name is never repeated, since it may be the key.
TEST(Tool, KeyMessagesWarnAndKeepSecretsOut) {
    TempDir dir;
    WriteFile(dir / "plain", "some plaintext");
    WriteFile(dir / "key", "echoed-key\n");
    ProgramResult r =
        Tool({"encrypt", "--key-file", dir / "key", dir / "plain", "-o", dir / "out"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("ends in a line break"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("echo -n"), std::string::npos) << r.err;
    // The line break is part of the key, as the warning says.
    host::Module module(VELMORANTIX_MODULE_PATH);
    // The key given to the module includes the line break, 11 bytes in all. Had the tool trimmed
    // it, the ciphertexts would differ.
    const Bytes expected = module.cipher().encrypt("some plaintext", "echoed-key\n");
    EXPECT_EQ(ReadFile(dir / "out"), std::string(expected.begin(), expected.end()));

    // Only a key that reads as a typed line warns: one random key in 256,
    // as keygen makes them, ends in 0x0a too.
    const struct {
        std::string key;
        bool warns;
    } ends[] = {{"key with CR LF\r\n", true},
                {"\n", true},
                {"\x93\xfe\x01\x7f\x42\xc8\x00\x19\x5d\xe0\x33\x81\x0d\x6a\xd4\n", false},
                {"tab\there\x01\n", false}};
    // The CR LF key is exactly 16 bytes with its line ending, so it stays within the limit and
    // draws the warning, not the refusal for length.
    for (const auto& e : ends) {
        WriteFile(dir / "key", e.key);
        r = Tool({"encrypt", "--key-file", dir / "key", dir / "plain", "-o", "/dev/null"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Compares two truth values, so a missing warning and a needless one both fail.
        EXPECT_EQ(r.err.find("ends in a line break") != std::string::npos, e.warns) << r.err;
    }

    // The argument has hyphens, which a variable's name cannot have. The check looks for its first
    // part alone, so a shortened quotation of it in the message would fail too.
    r = Tool({"encrypt", "--key-env", "hunter2-the-real-secret", dir / "plain", "-o", dir / "x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
}

// Decrypt cannot tell trailing zero bytes of the plaintext from the zero
// fill, so encrypt, the one point that knows, warns about them.
TEST(Tool, EncryptWarnsWhenThePlaintextEndsInZero) {
    const struct {
        std::string plain;
        bool warns;
    } cases[] = {{std::string("tar\0", 4), true}, {"text", false}, {std::string(9, '\0'), true}};
    // The first and last plaintexts are built with an explicit length, since their zeros would
    // otherwise end the string. The option's name is searched for because --key-hex prints a
    // warning of its own in each of these runs.
    for (const auto& c : cases) {
        const ProgramResult r = Tool({"encrypt", "--key-hex", "0102", "-o", "/dev/null"}, c.plain);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("--keep-padding") != std::string::npos, c.warns) << r.err;
    }
}

// Base64 input is strict by default: text the module's decoder would not
// use whole is an error with the offset of the first such character, and
// nothing is written; --lenient gives exactly the module's result.
TEST(Tool, Base64InputIsWhollyDecodedOrRefused) {
    host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const struct {
        const char* name;
        std::string text;
        const char* error; // null: decodes
    } cases[] = {
        {"whole groups", "QUJD", nullptr},
        {"padded", "QUJDRA==", nullptr},
        {"padding left out", "QUJDRA", nullptr},
        {"line breaks, CR LF too", "QUJD\r\nRA==\n", nullptr},
        {"a space", "QUJD RA==", "byte 0x20 at offset 4"},
        {"a foreign character", "QU-D", "character '-' at offset 2"},
        {"two messages", "QQ==QUJD", "after the end of the encoded data at offset 4"},
        {"text after the padding", "QUI=x", "after the end of the encoded data at offset 4"},
        {"\"=\" opening a group", "QUJD=UJD", "\"=\" in place 1 of a group at offset 4"},
        {"a lone last character", "QUJDR", "a lone character ends the text at offset 4"},
        {"a lone last character, a line break after it", "QUJDR\r\n",
         "a lone character ends the text at offset 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ProgramResult r = Tool({"base64", "-d", "-o", dir / "out"}, c.text);
        if (c.error == nullptr) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // The valid texts all start with the group QUJD, which decodes to ABC, so three bytes
            // serve as a common check; RA== would add a D.
            EXPECT_EQ(ReadFile(dir / "out").substr(0, 3), "ABC");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
            EXPECT_TRUE(dir.Entries().empty()) << "nothing written";
        }
        // --lenient is the module's decoder (line breaks removed first).
        std::string stripped;
        for (char ch : c.text) {
            if (ch != '\r' && ch != '\n') {
                stripped += ch;
            }
        }
        // The same text runs again with --lenient, the faulty ones too, and has to succeed: what
        // the strict run refuses is decoded here as far as the module's decoder takes it.
        r = Tool({"base64", "-d", "--lenient"}, c.text);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, cipher.base64Decode(stripped, host::Base64Mode::Lenient));
    }
}

// A fault far into a file (past the first chunk) still leaves standard
// output empty: a file is checked whole before anything is decoded.
TEST(Tool, Base64FaultFarIntoAFileWritesNothingToStandardOutput) {
    TempDir dir;
    // 3 << 19 is 1572864 bytes, a multiple of 3, so the text is 2097152 characters without any
    // "=". The text appended below therefore begins on a group boundary.
    const ProgramResult text = Tool({"base64", "-w", "0"}, RandomText(3 << 19, 9)); // no padding
    ASSERT_EQ(text.exitCode, 0);
    WriteFile(dir / "text", text.out + "QQ==QUJD");
    const ProgramResult r = Tool({"base64", "-d", dir / "text"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.size(), 0u);
    // The appended QQ== ends the data, so the first character after it is at fault, four past the
    // valid text: offset 2097156, counted from 0.
    EXPECT_NE(r.err.find("at offset " + std::to_string(text.out.size() + 4)), std::string::npos)
        << r.err;
}

// The lengths matter: "first message" is 13 bytes, filled to 16, whose Base64 ends in "==". That
// marks an end of data before the second message starts. A ciphertext of a multiple of three bytes
// has no such mark.
TEST(Tool, DecryptRefusesConcatenatedBase64Messages) {
    TempDir dir;
    const std::string key = "0123456789abcdef";
    const ProgramResult one = Tool({"encrypt", "-a", "--key-hex", key}, "first message");
    const ProgramResult two = Tool({"encrypt", "-a", "--key-hex", key}, "second");
    ASSERT_EQ(one.exitCode, 0);
    ASSERT_EQ(two.exitCode, 0);
    const ProgramResult r =
        Tool({"decrypt", "-a", "--key-hex", key, "-o", dir / "out"}, one.out + two.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("after the end of the encoded data"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(Tool, SmallerRulesOfMessagesVersionAndProgress) {
    // --version gives the tool's version even without a module.
    ProgramResult r = Tool({"--plugin", "/no/such/module.so", "--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("velmorantix " VELMORANTIX_TOOL_VERSION), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module: none"), std::string::npos) << r.out;

    // A file that is no module: the message says that loading failed.
    r = Tool({"--plugin", "/bin/sh", "info"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot load the module /bin/sh"), std::string::npos) << r.err;

    // Control characters of a file name are not sent to the terminal.
    r = Tool({"encrypt", "--key-hex", "01", "/no/such/\x1b[31mred"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b[31mred"), std::string::npos) << r.err;

    // Decoding progress counts text, as the input's size does: it ends at 100%.
    TempDir dir;
    // 3 MiB encode to 4194304 characters and, at the default width, 55189 line breaks. Progress
    // counted in decoded bytes against the size of that text would stop near 74%.
    WriteFile(dir / "bytes", RandomText(3 << 20, 5));
    ASSERT_EQ(Tool({"base64", dir / "bytes", "-o", dir / "text"}).exitCode, 0);
    r = Tool({"base64", "-d", "--progress", dir / "text", "-o", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("(100%)"), std::string::npos) << r.err;
}

// Large-file offsets: on a 32-bit target a file of 2 GiB or more opens, and
// its size is right. A sparse file of 2 GiB and 3 bytes is refused for its
// size before anything is read.
TEST(ToolLarge, SizesFilesOfTwoGibibytesAndMore) {
    TempDir dir;
    const std::string big = dir / "big";
    // The file is created empty first because resize_file changes an existing file and does not
    // make one.
    WriteFile(big, "");
    std::error_code error;
    // The size is 2147483651, just past the largest signed 32-bit number, 2147483647, and 3 more
    // than a multiple of 8, so decrypt has a reason to refuse it. The shift is done in uintmax_t
    // because the value does not fit an int of 32 bits. The overload with an error code does not
    // throw, so a file system that cannot do this skips the test.
    std::filesystem::resize_file(big, (std::uintmax_t{1} << 31) + 3, error);
    if (error) {
        GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    }
    const ProgramResult r = Tool({"decrypt", "--key-hex", "01", big, "-o", dir / "out"});
    EXPECT_EQ(r.exitCode, 1);
    // The exact number in the message shows that the size was neither cut to 32 bits nor turned
    // negative.
    EXPECT_NE(r.err.find("ciphertext of 2147483651 bytes is not a whole number"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Two chunks a worker are in memory at once, whatever the input's size; two
// workers here, so the bound is the same on every machine (an emulator adds
// memory of its own for every thread).
TEST(ToolLarge, Base64StreamsInConstantMemory) {
    // 67108864 / 3 is 22369621 with one byte over: 89478484 characters for the whole groups and 4
    // more for the padded last one, 89478488 in all. With -w 0 no line break is added.
    const std::size_t chars = (64u << 20) / 3 * 4 + 4;
    ExpectStreams({"base64", "--threads", "2", "-w", "0"}, chars);
}

TEST(ToolLarge, EncryptStreamsInConstantMemory) {
    // 64 MiB is a multiple of 8, so encryption adds no fill and the output is exactly as long as
    // the input.
    ExpectStreams({"encrypt", "--threads", "2", "--key-hex", "0123456789abcdef0011"}, 64u << 20);
}

} // namespace
} // namespace velmorantix::testing
