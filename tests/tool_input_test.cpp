// What the tool reads: Base64 text checked across its chunks, binary input
// read by the workers where it is a file, standard input taken from where
// it stands, and a file that changes while it is read.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

const std::string kTool = VELMORANTIX_TOOL_PATH;
const std::string kKey = "0123456789abcdef";

// The tool reads Base64 text 1 MiB at a time.
constexpr std::size_t kTextChunk = std::size_t{1} << 20;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    s.back() = 'z'; // a zero byte at the end would go with the zero fill
    return s;
}

std::string Base64(const std::string& bytes) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    return module.cipher().base64Encode(bytes);
}

std::string Decrypted(const std::string& sealed) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const Bytes plain = module.cipher().decrypt(sealed, FromHex(kKey));
    return {plain.begin(),
            plain.begin() + static_cast<std::ptrdiff_t>(host::LengthWithoutZeroFill(plain))};
}

ProgramResult Run(std::vector<std::string> args) {
    ProgramRun run(std::move(args));
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// A shell script run in the folder dir, with $T the tool and $K the key in
// hex.
ProgramResult RunScriptIn(const std::string& dir, const std::string& script) {
    ProgramRun run({"/bin/sh", "-c", "cd \"$DIR\" && " + script});
    run.env = {{"T", kTool}, {"K", kKey}, {"DIR", dir}};
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// The ways text reaches the tool and its result leaves it.
struct Form {
    const char* name;
    bool pipe;   // the text comes on a pipe, not as a file argument
    bool toFile; // -o FILE rather than standard output
};
constexpr Form kForms[] = {
    {"file to -o", false, true},
    {"file to standard output", false, false},
    {"pipe to -o", true, true},
    {"pipe to standard output", true, false},
};

ProgramResult RunForm(const Form& form, std::vector<std::string> command, const std::string& input,
                      const std::string& output) {
    command.insert(command.begin(), kTool);
    if (form.toFile) {
        command.insert(command.end(), {"-o", output});
    }
    if (!form.pipe) {
        command.push_back(input);
        return Run(command);
    }
    command.insert(command.begin(), {"/bin/sh", "-c", R"(cat "$0" | "$@")", input});
    return Run(command);
}

// A message whose end ("=" padding, then perhaps a line break) falls from
// three characters before a chunk's end to three after it, followed by a
// second message: the second is refused wherever the seam is, and the first
// alone still decodes, by base64 -d and by decrypt --base64.
TEST(ToolInput, AMessageEndingAtAChunkSeamHidesNothingAfterIt) {
    const std::string second = Base64(RandomBytes(16, 2)) + "\n";
    for (const std::size_t length : {786416u, 786424u}) { // one "=", two
        const std::string sealed = RandomBytes(length, static_cast<unsigned>(length));
        const std::string text = Base64(sealed);
        for (int shift = -3; shift <= 3; ++shift) {
            const auto end =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kTextChunk) + shift);
            // Line breaks make up the length: after the first group, and for
            // odd shifts one after the padding too.
            const std::size_t trailing = shift % 2 != 0 ? 1 : 0;
            const std::string first = text.substr(0, 4) +
                                      std::string(end - text.size() - trailing, '\n') +
                                      text.substr(4) + std::string(trailing, '\n');
            ASSERT_EQ(first.size(), end);
            TempDir dir;
            WriteFile(dir / "alone", first);
            WriteFile(dir / "joined", first + second);
            const struct {
                const char* name;
                std::vector<std::string> args;
                std::string plain;
            } commands[] = {
                {"base64 -d", {"base64", "-d"}, sealed},
                {"decrypt --base64", {"decrypt", "--base64", "--key-hex", kKey}, Decrypted(sealed)},
            };
            for (const auto& command : commands) {
                for (const Form& form : kForms) {
                    SCOPED_TRACE(::testing::Message()
                                 << command.name << ", " << form.name << ", " << length
                                 << " bytes, ending " << shift << " from the seam");
                    const ProgramResult joined =
                        RunForm(form, command.args, dir / "joined", dir / "out");
                    EXPECT_EQ(joined.exitCode, 1) << joined.err;
                    EXPECT_NE(joined.err.find("after the end of the encoded data at offset " +
                                              std::to_string(end)),
                              std::string::npos)
                        << joined.err;
                    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
                    if (!form.pipe) {
                        EXPECT_EQ(joined.out, "") << "a file is checked before anything is written";
                    }
                }
                const ProgramResult alone =
                    RunForm(kForms[0], command.args, dir / "alone", dir / "out");
                EXPECT_EQ(alone.exitCode, 0) << alone.err;
                EXPECT_TRUE(ReadFile(dir / "out") == command.plain) << "the first message alone";
                std::filesystem::remove(dir / "out");
            }
        }
    }
}

// Where a chunk of text ends, a line break, a group, a fault or a lone
// last character is read as anywhere else: the chunks are scanned and
// decoded on several workers, each finishing the group the one before it
// began. Strict and lenient, files and pipes.
TEST(ToolInput, ChunkSeamsHideNothing) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    constexpr std::size_t kSeam = kTextChunk;
    const std::string plain = RandomBytes(kSeam - 1, 5); // a multiple of 3
    const std::string one = Base64(plain);               // about 1.3 MiB, unpadded
    const auto broken = [](const std::string& text, std::size_t at, const std::string& what) {
        return text.substr(0, at) + what + text.substr(at);
    };
    const auto wrapped = [](const std::string& text, std::size_t width, const char* end) {
        std::string lines;
        for (std::size_t at = 0; at < text.size(); at += width) {
            lines += text.substr(at, width) + end;
        }
        return lines;
    };
    // Three 1 MiB chunks: 13 characters, then line breaks to past the
    // second seam, then the rest: the group begun in the first chunk goes
    // through the second, which has no character.
    const std::string throughEmpty =
        one.substr(0, 13) + std::string(2 * kSeam - 13 + 5, '\n') + one.substr(13);
    const std::string padded = std::string(kSeam - 8, '\n') + "QUJDRA==";
    // Line breaks, then text whose last n characters end the first chunk.
    const auto endingChunk = [](const std::string& last) {
        return std::string(kSeam - last.size(), '\n') + last;
    };
    const struct {
        const char* name;
        std::string text;
        const char* error; // null: decodes to plain
    } cases[] = {
        {"CR ending a chunk, LF starting the next", broken(one, kSeam - 1, "\r\n"), nullptr},
        {"a line break starting a chunk", broken(one, kSeam, "\n"), nullptr},
        {"a line break ending a chunk", broken(one, kSeam - 1, "\n"), nullptr},
        // Line breaks in front move where the seam cuts a group.
        {"76 columns, a group cut after 3 characters", wrapped(one, 76, "\n"), nullptr},
        {"76 columns, cut after 2", "\n" + wrapped(one, 76, "\n"), nullptr},
        {"76 columns, cut after 1", "\n\n" + wrapped(one, 76, "\n"), nullptr},
        {"76 columns, cut between groups", "\n\n\n" + wrapped(one, 76, "\n"), nullptr},
        {"CR LF lines", "\r\n\n" + wrapped(one, 64, "\r\n"), nullptr},
        {"a chunk of line breaks only", throughEmpty, nullptr},
        {"a fault ending a chunk", broken(one, kSeam - 1, "!"), "character '!' at offset 1048575"},
        {"a fault starting a chunk", broken(one, kSeam, "!"), "character '!' at offset 1048576"},
        {"a fault after a seam", broken(one, kSeam + 1, "\x80"), "byte 0x80 at offset 1048577"},
        {"a fault past a chunk of line breaks", broken(throughEmpty, 2 * kSeam + 7, "-"),
         "character '-' at offset 2097159"},
        {"padding ending a chunk, text after it", padded + "QUJD\n",
         "after the end of the encoded data at offset 1048576"},
        {"a lone character ending a chunk", std::string(kSeam - 1 - 4, '\n') + "QUJDR\n\n",
         "a lone character ends the text at offset 1048575"},
        {"a lone character, a chunk of line breaks after it",
         std::string(kSeam - 5, '\n') + "QUJDR" + std::string(kSeam + 9, '\n'),
         "a lone character ends the text at offset 1048575"},
        // A short last group whose padding or pad bits the seam parts.
        {"padding across a seam", endingChunk("QUJDQQ") + "==\n", nullptr},
        {"padding cut by a seam", endingChunk("QUJDQQ=") + "=\n", nullptr},
        {"pad bits ending a chunk, \"=\" starting the next", endingChunk("QUJDQR") + "==\n",
         "character 'R' has nonzero pad bits at offset 1048575"},
        {"pad bits of three ending a chunk", endingChunk("QUJ") + "=",
         "character 'J' has nonzero pad bits at offset 1048575"},
        {"pad bits, unpadded, a chunk of line breaks after it",
         endingChunk("QUJDQR") + std::string(kSeam + 9, '\n'),
         "character 'R' has nonzero pad bits at offset 1048575"},
        {"a \"=\" missing, the text ending at a seam", endingChunk("QUJDQQ="),
         "a \"=\" is missing from the padding at offset 1048576"},
        {"a \"=\" missing, a line break starting the next chunk", endingChunk("QUJDQQ=") + "\n",
         "a \"=\" is missing from the padding at offset 1048576"},
    };
    for (const auto& c : cases) {
        std::string stripped;
        for (const char ch : c.text) {
            if (ch != '\r' && ch != '\n') {
                stripped += ch;
            }
        }
        if (c.error != nullptr) {
            // The chunks' verdict is the one-shot check's.
            try {
                host::Base64Check::Whole(c.text.data(), c.text.size());
                ADD_FAILURE() << c.name << ": the one-shot check takes it";
            } catch (const host::Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                    << c.name << ": " << e.what();
            }
        }
        TempDir dir;
        WriteFile(dir / "text", c.text);
        for (const Form& form : kForms) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << form.name);
            const ProgramResult r = RunForm(form, {"base64", "-d"}, dir / "text", dir / "out");
            const std::string out = form.toFile && r.exitCode == 0 ? ReadFile(dir / "out") : r.out;
            if (c.error == nullptr) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_TRUE(out == (stripped == one ? plain : cipher.base64Decode(stripped)))
                    << "output differs";
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
                EXPECT_FALSE(std::filesystem::exists(dir / "out"));
                if (!form.pipe) {
                    EXPECT_EQ(out, "") << "a file is checked before anything is written";
                }
            }
            std::filesystem::remove(dir / "out");
            const ProgramResult lenient =
                RunForm(form, {"base64", "-d", "--lenient"}, dir / "text", dir / "out");
            EXPECT_EQ(lenient.exitCode, 0) << lenient.err;
            EXPECT_TRUE((form.toFile ? ReadFile(dir / "out") : lenient.out) ==
                        cipher.base64Decode(stripped, host::Base64Mode::Lenient))
                << "lenient: the module's bytes";
            std::filesystem::remove(dir / "out");
        }
    }
}

// More chunks than are in flight at once (a few a worker), on every number
// of workers: each chunk still finishes the group the one before began, and
// encoding gives the text of one call.
TEST(ToolInput, ManyChunksOnEveryThreadCount) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const std::string sealed = RandomBytes(9 << 20, 11); // 12 MiB of text and more
    const std::string text = Base64(sealed);
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 70) { // 72-byte lines
        lines += text.substr(at, 70) + "\r\n";
    }
    std::string wrapped;
    for (std::size_t at = 0; at < text.size(); at += 76) {
        wrapped += text.substr(at, 76) + "\n";
    }
    // Not whole chunks nor whole blocks: a last chunk read on its own,
    // zero-filled.
    const std::string odd = RandomBytes((9 << 20) + 5, 12);
    const Bytes oddSealed = cipher.encrypt(odd, FromHex(kKey));
    TempDir dir;
    WriteFile(dir / "text", lines);
    WriteFile(dir / "sealed", sealed);
    WriteFile(dir / "odd", odd);
    WriteFile(dir / "odd.sealed", std::string(oddSealed.begin(), oddSealed.end()));
    const Bytes plain = cipher.decrypt(sealed, FromHex(kKey), true);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* input;
        std::string expected;
    } commands[] = {
        {"decrypt -a",
         {"decrypt", "-a", "--keep-padding", "--key-hex", kKey},
         "text",
         std::string(plain.begin(), plain.end())},
        {"base64 -d", {"base64", "-d"}, "text", sealed},
        {"base64", {"base64"}, "sealed", wrapped},
        {"encrypt",
         {"encrypt", "--key-hex", kKey},
         "odd",
         std::string(oddSealed.begin(), oddSealed.end())},
        {"decrypt", {"decrypt", "--key-hex", kKey}, "odd.sealed", odd},
    };
    for (const auto& command : commands) {
        for (const Form& form : {kForms[0], kForms[3]}) {
            for (const char* threads : {"1", "2", "3", "8"}) {
                SCOPED_TRACE(::testing::Message()
                             << command.name << ", " << form.name << ", " << threads << " threads");
                std::vector<std::string> args = command.args;
                args.insert(args.end(), {"--threads", threads});
                const ProgramResult r = RunForm(form, args, dir / command.input, dir / "out");
                ASSERT_EQ(r.exitCode, 0) << r.err;
                EXPECT_TRUE((form.toFile ? ReadFile(dir / "out") : r.out) == command.expected);
                std::filesystem::remove(dir / "out");
            }
        }
    }
}

// Standard input that a shell has partly read already: the tool reads from
// where it stands, and the length that counts is what is left.
TEST(ToolInput, PartlyReadStandardInputIsReadFromWhereItStands) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const std::string plain = RandomBytes(100, 7);
    const Bytes sealedBytes = cipher.encrypt(plain, FromHex(kKey));
    const std::string sealed(sealedBytes.begin(), sealedBytes.end());
    TempDir dir;
    WriteFile(dir / "two.b64", "a first line\n" + Base64(plain) + "\n");
    WriteFile(dir / "header.enc", "HEAD!" + sealed);
    WriteFile(dir / "header.plain", "HEAD!" + plain);
    WriteFile(dir / "header.b64", "HEAD!" + cipher.base64Encode(sealedBytes) + "\n");
    WriteFile(dir / "short.enc", "HEAD!" + sealed.substr(0, 13));
    // Chunks that the workers read at their offsets, from where the input
    // stood.
    const std::string large = RandomBytes((3 << 20) + 3, 8);
    const Bytes largeSealed = cipher.encrypt(large, FromHex(kKey));
    WriteFile(dir / "header.large", "HEAD!" + large);
    const struct {
        const char* name;
        const char* script; // $T the tool, $K the key; in the test's folder
        int exitCode;
        std::string out;
        const char* err;
    } cases[] = {
        {"base64 -d after read", R"({ read -r first; "$T" base64 -d; } < two.b64)", 0, plain, ""},
        {"base64 -d reads what is left to its end",
         R"({ read -r first; "$T" base64 -d -o out; cat; } < two.b64 && cat out)", 0, plain, ""},
        {"base64 -d to a file after read",
         R"({ read -r first; "$T" base64 -d -o out; } < two.b64 && cat out)", 0, plain, ""},
        {"decrypt after head -c",
         R"({ head -c 5 >/dev/null; "$T" decrypt --key-hex $K; } < header.enc)", 0, plain, ""},
        {"decrypt --base64 after head -c",
         R"({ head -c 5 >/dev/null; "$T" decrypt -a --key-hex $K; } < header.b64)", 0, plain, ""},
        {"encrypt after head -c",
         R"({ head -c 5 >/dev/null; "$T" encrypt --key-hex $K -o -; } < header.plain)", 0, sealed,
         ""},
        {"encrypt after head -c, many chunks, read to the end",
         R"({ head -c 5 >/dev/null; "$T" encrypt --threads 3 --key-hex $K -o out; cat; } )"
         R"(< header.large && cat out)",
         0, std::string(largeSealed.begin(), largeSealed.end()), ""},
        {"what is left is not whole blocks",
         R"({ head -c 5 >/dev/null; "$T" decrypt --key-hex $K; } < short.enc)", 1, "",
         "ciphertext of 13 bytes is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = RunScriptIn(dir.path(), c.script);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.out == c.out) << "output of " << r.out.size() << " bytes";
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A "=" that ends lenient text ends the reading: an endless pipe after it is
// read no further, and a file is left read to just past the chunk where the
// decode ended, as the strict reading leaves it past what it read.
TEST(ToolInput, ALenientEndStopsTheReading) {
    TempDir dir;
    // The end in the second chunk of three, on lines of 76 characters.
    std::string text;
    const std::string line = Base64(std::string(57, 'x')) + "\n";
    while (text.size() + line.size() < kTextChunk + 1000) {
        text += line;
    }
    text += "QQ==\n";
    std::string more;
    while (text.size() + more.size() < 3 * kTextChunk) {
        more += line;
    }
    WriteFile(dir / "text", text + more);
    const std::string plain = std::string((text.size() - 5) / 77 * 57, 'x') + "A";
    const struct {
        const char* name;
        const char* script; // $T the tool; in the test's folder
        std::string out;
    } cases[] = {
        {"an endless pipe after the end",
         R"({ cat text; yes QUJD; } | timeout 60 "$T" base64 -d --lenient --threads 3)", plain},
        {"a file, left read to past the chunk of the end",
         R"({ timeout 60 "$T" base64 -d --lenient --threads 3 -o out; wc -c; } < text && cat out)",
         std::to_string(text.size() + more.size() - 2 * kTextChunk) + "\n" + plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = RunScriptIn(dir.path(), c.script);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == c.out)
            << "output of " << r.out.size() << " bytes: " << r.out.substr(0, 40);
    }
}

// A file that changes while the workers read it: one that grows is read to
// its end as it is then, as a read in order would; one cut short is an
// error, not a shorter output. The tool is held on a pipe (its reader takes
// the first bytes) while most of the file is still to be read.
TEST(ToolInput, AFileThatChangesWhileItIsRead) {
    const host::Module module(VELMORANTIX_MODULE_PATH);
    const host::Cipher cipher = module.cipher();
    const std::string big = RandomBytes(24 << 20, 13);
    const std::string more = RandomBytes(1000, 14);
    const Bytes grown = cipher.encrypt(big + more, FromHex(kKey));
    const struct {
        const char* name;
        const char* script; // $T the tool; in the test's folder
        std::string out;    // with how the tool ended and what it said
    } cases[] = {
        {"grown",
         R"({ "$T" encrypt --threads 2 --key-file key big; echo $? > status; } 2> err |)"
         R"( { head -c 8 > first; cat more >> big; cat > rest; }; cat status err first rest)",
         "0\n" + std::string(grown.begin(), grown.end())},
        {"cut short",
         R"({ "$T" encrypt --threads 2 --key-file key big; echo $? > status; } 2> err |)"
         R"( { head -c 8 > /dev/null; truncate -s 1000000 big; cat > /dev/null; }; cat status err)",
         "2\nvelmorantix: cannot read big: it shrank while being read\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "big", big);
        WriteFile(dir / "more", more);
        const Bytes key = FromHex(kKey);
        WriteFile(dir / "key", std::string(key.begin(), key.end()));
        const ProgramResult r = RunScriptIn(dir.path(), c.script);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == c.out)
            << "output of " << r.out.size() << " bytes: " << r.out.substr(0, 80);
    }
}

} // namespace
} // namespace velmorantix::testing
