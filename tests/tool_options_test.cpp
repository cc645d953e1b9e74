// The tool's command line as a Unix user types it: option forms, key
// sources, the key maker and the messages that say what was wrong.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

// The build supplies the path as a macro. Tool puts it in front of an argument list, while Shell
// and the terminal test paste it into a command line that a shell parses.
const std::string kTool = VELMORANTIX_TOOL_PATH;

// Runs the tool directly, with no shell between, so each argument arrives byte for byte, empty
// strings and escape characters included. The list is taken by value because the program path is
// inserted at its front.
ProgramResult Tool(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.begin(), kTool);
    ProgramRun run(std::move(args), stdinText);
    // Taken out of the child's environment so that a value set on the machine running the tests
    // cannot influence a result.
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// A shell line, for descriptors and file names a plain argument list cannot
// give; "TOOL" in it is the tool.
ProgramResult Shell(std::string line) {
    for (auto at = line.find("TOOL"); at != std::string::npos; at = line.find("TOOL", at)) {
        // The path goes in single-quoted, so a space in the build directory does not split it into
        // two words.
        line.replace(at, 4, "'" + kTool + "'");
    }
    ProgramRun run({"/bin/sh", "-c", line});
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// Makes one shell word of a path for the lines given to Shell. The path itself must hold no single
// quote, as that would end the quoting early.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// Counts occurrences, overlapping ones too, because the search resumes one byte after the last
// match: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Follows symbolic links, as stat does. If stat fails, the test is marked failed and the zeroed
// struct gives mode 0; an ASSERT could not be used here, since it returns no value.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file's
    // 0100600 becomes 0600.
    return st.st_mode & 07777U;
}

// "@" in the arguments stands for the plaintext file, "@key" for a key file
// of the same key as --key-hex 0102.
struct FormCase {
    const char* name;
    std::vector<std::string> args;
};

// One run with the long options spelt out gives the reference output, and every other spelling
// must match it byte for byte.
TEST(ToolOptions, EveryFormOfAnOptionMeansTheSame) {
    TempDir dir;
    WriteFile(dir / "plain", "option forms, one result");
    WriteFile(dir / "key", "\x01\x02");
    const ProgramResult expected =
        Tool({"encrypt", "--base64", "--wrap", "10", "--key-hex", "0102", dir / "plain"});
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    // The first line break must not be the last byte, so the text spans more than one line. Were
    // it a single line, the cases below could ignore the width of 10 and still agree.
    ASSERT_NE(expected.out.find('\n'), expected.out.size() - 1) << "wrapped: " << expected.out;
    const FormCase cases[] = {
        {"bundled, value apart", {"encrypt", "-aw", "10", "--key-hex", "0102", "@"}},
        {"bundled, value attached", {"encrypt", "-aw10", "--key-hex=0102", "@"}},
        {"value attached", {"encrypt", "-a", "-w10", "--key-hex", "0102", "@"}},
        {"unique abbreviations", {"encrypt", "--bas", "--wr=10", "--key-fi", "@key", "@"}},
        {"options after the file", {"encrypt", "@", "-w", "10", "--key-hex", "0102", "-a"}},
        {"global options after the command",
         {"encrypt", "--plugin", VELMORANTIX_MODULE_PATH, "-aw10", "--key-hex", "0102", "@"}},
        {"file after \"--\"", {"encrypt", "-aw10", "--key-hex", "0102", "--", "@"}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // Only a whole argument equal to a placeholder is replaced, so an "@" inside a longer
            // argument, such as the module path, stays as it is.
            a = a == "@" ? dir / "plain" : a == "@key" ? dir / "key" : a;
        }
        const ProgramResult r = Tool(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
    }

    // An attached output name, and a file named like an option after "--".
    WriteFile(dir / "-a", "option forms, one result");
    // The cd lets the input be named by a bare "-a". With a directory in front it would not start
    // with a dash, and "--" would have nothing to prove.
    const ProgramResult r =
        Shell("cd " + Quoted(dir.path()) + " && TOOL encrypt -aw10 --key-hex 0102 -omsg.b64 -- -a");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "msg.b64"), expected.out);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for a file the tool may write
    std::string stdinText;
    // A part of the expected standard error, not the whole of it, so the wording around it may
    // change without breaking the case.
    const char* message;
};

// Each case runs in its own empty directory, so whatever is found there afterwards was made by the
// tool, be it the output or a temporary file.
TEST(ToolOptions, UsageErrorsExitTwoWithOneLineAndWriteNothing) {
    const UsageCase cases[] = {
        {"ambiguous abbreviation",
         {"encrypt", "--key", "01", "-o", "@"},
         "data",
         "option '--key' is ambiguous: it may be --key-file, --key-fd"},
        {"unknown short option in a bundle",
         {"encrypt", "-ax", "-o", "@"},
         "",
         "unknown option '-x'"},
        {"value for an option that takes none",
         {"encrypt", "--base64=yes", "-o", "@"},
         "",
         "option --base64 takes no value"},
        {"value missing at the end", {"encrypt", "--key-hex", "01", "-o"}, "", "-o needs a value"},
        {"abbreviated value missing", {"decrypt", "--thr"}, "", "--threads needs a value"},
        {"command option before the command",
         {"-a", "encrypt", "-o", "@"},
         "",
         "option -a needs a command before it"},
        {"abbreviation of another command's option",
         {"base64", "--kee", "-o", "@"},
         "",
         "option --keep-padding does not apply to base64"},
        {"bundled option of another command",
         {"base64", "-da", "-o", "@"},
         "",
         "option -a does not apply to base64"},
        {"two hex keys",
         {"encrypt", "--key-hex", "01", "--key-hex", "02", "-o", "@"},
         "data",
         "give one key source"},
        {"key file and descriptor",
         {"decrypt", "--key-file", "/dev/null", "--key-fd", "0", "-o", "@", "/dev/null"},
         "",
         "give one key source"},
        {"wrap on decoding", {"base64", "-d", "-w", "5", "-o", "@"}, "QUJD", "encoding only"},
        {"wrap on decrypt", {"decrypt", "-w5", "-o", "@"}, "", "-w does not apply to decrypt"},
        {"empty output name", {"base64", "-o", ""}, "data", "-o needs a file name"},
        {"empty module name", {"--plugin", "", "base64", "-o", "@"}, "data", "--plugin needs a"},
        {"empty key file name",
         {"encrypt", "--key-file=", "-o", "@"},
         "data",
         "--key-file needs a file name"},
        {"empty input name", {"base64", "", "-o", "@"}, "", "the input file name is empty"},
        {"key and data both on standard input",
         {"encrypt", "--key-fd", "0", "-o", "@"},
         "data",
         "--key-fd 0 reads the key from standard input"},
        {"key descriptor not a number", {"encrypt", "--key-fd", "3x", "-o", "@"}, "", "'3x'"},
        {"key descriptor of the output",
         {"encrypt", "--key-fd", "1", "-o", "@", "/dev/null"},
         "",
         "standard output or standard error"},
        {"keygen given a file", {"keygen", "@"}, "", "keygen writes to -o FILE"},
        {"keygen's option elsewhere", {"encrypt", "--single", "-o", "@"}, "", "does not apply"},
        {"another option on keygen", {"keygen", "--progress", "-o", "@"}, "", "does not apply"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.args;
        // Replaces whole arguments equal to "@" only. Cases without one name no file in the
        // directory, yet it must still end up empty.
        std::replace(args.begin(), args.end(), std::string("@"), dir / "out");
        const ProgramResult r = Tool(args, c.stdinText);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line break means one complete line: a usage text printed after the message
        // would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(dir.Entries().empty()) << "left behind: " << dir.Entries().front();
    }
}

// Encryption with the key read from a file gives the reference; the descriptor runs must then
// produce the same bytes or decrypt them again.
TEST(ToolOptions, KeyFromADescriptor) {
    TempDir dir;
    WriteFile(dir / "plain", "a key handed down on a descriptor");
    WriteFile(dir / "key", "fd key");
    const std::string plain = Quoted(dir / "plain");
    const std::string key = Quoted(dir / "key");
    const ProgramResult byFile = Tool({"encrypt", "--key-file", dir / "key", dir / "plain"});
    ASSERT_EQ(byFile.exitCode, 0) << byFile.err;

    // From a file on descriptor 3, and from a pipe there.
    ProgramResult r = Shell("TOOL encrypt --key-fd 3 " + plain + " -o - 3< " + key);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == byFile.out);
    WriteFile(dir / "sealed", byFile.out);
    // The shell applies redirections from left to right: descriptor 3 first takes over the pipe,
    // then standard input becomes /dev/null. In the other order both would be /dev/null and the
    // key would be lost. printf is used because it adds no line break to the key.
    r = Shell("printf 'fd key' | TOOL decrypt --key-fd 3 " + Quoted(dir / "sealed") +
              " 3<&0 </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "a key handed down on a descriptor");
    // On standard input, when the data comes from a file.
    r = Tool({"decrypt", "--key-fd", "0", dir / "sealed"}, "fd key");
    EXPECT_EQ(r.out, "a key handed down on a descriptor") << r.err;

    // Closed, endless, and ending in a line break.
    r = Shell("exec 7<&-; TOOL encrypt --key-fd 7 " + plain + " -o /dev/null");
    // The shell closed descriptor 7 before it started the tool, so the tool cannot have inherited
    // one that happened to be open in the test runner.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("descriptor 7 is not open"), std::string::npos) << r.err;
    // /dev/zero never reaches an end, so this run finishes only if the tool stops reading once the
    // key is too long.
    r = Shell("TOOL encrypt --key-fd 3 " + plain + " -o /dev/null 3</dev/zero");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("longer than 16 bytes"), std::string::npos) << r.err;
    // echo sends seven bytes, the six of the key and a line break. That earns a warning, not an
    // error, hence exit code 0.
    r = Shell("echo 'fd key' | TOOL encrypt --key-fd 0 " + plain + " -o /dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("descriptor 0 ends in a line break"), std::string::npos) << r.err;
}

TEST(ToolOptions, MessagesNameThingsOnceAndEscaped) {
    // A library that is no module: its path once, then the loader's reason.
    Dl_info libc{};
    // dladdr names the shared library that holds getpid, which gives a real library path on any
    // system without hard-coding one. It returns zero on failure, unlike most calls.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &libc), 0);
    const std::string library = libc.dli_fname;
    ProgramResult r = Tool({"--plugin", library, "info"});
    EXPECT_EQ(r.exitCode, 2);
    // The loader's own reason may carry the path as well, so a message that simply joined the two
    // would show it twice.
    EXPECT_EQ(Count(r.err, library), 1u) << r.err;
    EXPECT_NE(r.err.find("CreatePlugin"), std::string::npos) << r.err;

    // A key file's name in its warning: no control character reaches the
    // terminal, and no line break fakes a line.
    TempDir dir;
    WriteFile(dir / "plain", "x");
    // The name holds an escape byte and a line feed. In the warning they must appear as the four
    // visible characters \x1b and \x0a, which is why "red" follows directly after "\x0a" below.
    const std::string keyFile = dir / "key\x1b[31m\nred";
    // The trailing line break in the key is what provokes the warning that prints the file's name.
    WriteFile(keyFile, "key\n");
    r = Tool({"encrypt", "--key-file", keyFile, dir / "plain", "-o", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("key\\x1b[31m\\x0ared ends in a line break"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // A raw line feed from the file name would make this count two.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // Progress forced on into a file: plain lines, the last one the whole.
    WriteFile(dir / "bytes", std::string(3 << 20, 'b'));
    r = Tool({"encrypt", "--progress", "--key-hex", "01", dir / "bytes", "-o", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A carriage return would mean progress redrawn in place, which suits a terminal but not a
    // file.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    // The input is 3 << 20 = 3145728 bytes, exactly 3.0 MiB, so the closing line must show the
    // full size on both sides.
    EXPECT_TRUE(r.err.ends_with("encrypting: 3.0 of 3.0 MiB (100%)\n")) << r.err;
}

TEST(ToolOptions, KeygenWritesPrivateRandomKeys) {
    TempDir dir;
    // A new file of 16 bytes, 8 with --single, readable by its owner only;
    // no module needed.
    ProgramResult r = Tool({"--plugin", "/no/such/module.so", "keygen", "-o", dir / "triple"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Joining the two streams checks both at once: with -o the key must not show up on standard
    // output, and success is silent.
    EXPECT_EQ(r.out + r.err, "");
    r = Tool({"keygen", "--single", "--output=" + dir / "single"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string triple = ReadFile(dir / "triple");
    EXPECT_EQ(triple.size(), 16u);
    EXPECT_EQ(ReadFile(dir / "single").size(), 8u);
    EXPECT_EQ(ModeOf(dir / "triple"), 0600u);
    EXPECT_EQ(ModeOf(dir / "single"), 0600u);
    // Without -o the key goes to standard output, here a pipe. Two random 16-byte keys match by
    // chance once in 2^128, so equality means the source is not random.
    EXPECT_NE(triple, Tool({"keygen"}).out) << "two keys alike";
    EXPECT_EQ(Tool({"keygen", "--single", "-o", "-"}).out.size(), 8u);

    // An existing file stays without --force; with it, it holds a new key,
    // mode 0600 whatever it had, and nothing is left beside it.
    r = Tool({"keygen", "-o", dir / "triple"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("exists; give --force"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "triple"), triple);
    // Widened on purpose: if the file kept its 0600 from before, the mode check after --force
    // would prove nothing.
    std::filesystem::permissions(dir / "triple", std::filesystem::perms(0644));
    r = Tool({"keygen", "--force", "-o", dir / "triple"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(dir / "triple"), triple);
    EXPECT_EQ(ReadFile(dir / "triple").size(), 16u);
    EXPECT_EQ(ModeOf(dir / "triple"), 0600u);
    // The two are "triple" and "single"; a temporary file left over from the replacement would be
    // a third.
    EXPECT_EQ(dir.Entries().size(), 2u);
    // Only a regular file is replaced: not a link's target, nor a device.
    std::filesystem::create_symlink(dir / "single", dir / "link");
    // Both elements must have the same type for the braced list to be deduced, hence the explicit
    // std::string.
    for (const std::string& target : {dir / "link", std::string("/dev/null")}) {
        r = Tool({"keygen", "--force", "-o", target});
        EXPECT_EQ(r.exitCode, 2) << target;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
    // A replacement by rename would have put a regular file where the link was.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));

    // The key is what --key-file reads.
    WriteFile(dir / "plain", "under a made key");
    r = Tool({"encrypt", "--key-file", dir / "triple", dir / "plain", "-o", dir / "sealed"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The module is loaded into the test itself, so the expected ciphertext comes from a path that
    // does not pass through the tool's own key file reading.
    host::Module module(VELMORANTIX_MODULE_PATH);
    const Bytes expected = module.cipher().encrypt("under a made key", ReadFile(dir / "triple"));
    EXPECT_EQ(ReadFile(dir / "sealed"), std::string(expected.begin(), expected.end()));
    r = Tool({"decrypt", "--key-file", dir / "triple", dir / "sealed"});
    EXPECT_EQ(r.out, "under a made key") << r.err;
}

// Covers three ways to reach the terminal: no -o at all, "-" and the device name /dev/stdout, so a
// check of the option's text alone would not do.
TEST(ToolOptions, KeygenRefusesATerminal) {
    if (!std::filesystem::exists("/usr/bin/script")) {
        GTEST_SKIP() << "util-linux script is not installed";
    }
    // script gives the tool a terminal for its standard output.
    for (const char* args : {" keygen", " keygen -o -", " keygen -o /dev/stdout"}) {
        // With -e, script exits with the status of the command given to -c, so the tool's exit
        // code 2 comes through. The final /dev/null takes the session record that script would
        // otherwise write to a file.
        const ProgramResult r =
            RunProgram(ProgramRun({"/usr/bin/script", "-qec", kTool + args, "/dev/null"}));
        EXPECT_EQ(r.exitCode, 2) << args;
        // The message is looked for in r.out because the tool's standard error is the same
        // terminal, and script copies all terminal output to its own standard output.
        EXPECT_NE(r.out.find("refusing to write a key to a terminal"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("-o FILE"), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace velmorantix::testing
