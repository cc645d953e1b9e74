// Every interface answers alike: the cases of interfaces/cases.txt through
// the C++ wrapper, the C interface and the tool. The Python package runs
// the same file (python/test_interfaces.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/module_host.hpp"
#include "support/subprocess.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

namespace velmorantix::testing {
namespace {

// One case of the file: fields[0] is its kind, and the rest are read by position in the test for
// that kind. A decrypt case holds key, ciphertext, keep or not, and plaintext; a sealed case holds
// key, base64 text and plaintext; a base64 case holds mode, text and result; a module case holds
// only the way to look. line is the case's line in the file, for failure messages.
struct Case {
    int line = 0;
    std::vector<std::string> fields;
};

// Cuts at each bar that has a space on both sides, so a bare "|" stays part of its field: "a |
// b|c" gives "a" and "b|c". There is at least one field even for a line without a separator, which
// lets callers read fields[0] unchecked.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        const std::size_t bar = line.find(" | ", from);
        // With no bar left, bar is npos and the count is far larger than the rest of the line;
        // substr cuts it to what is there, so the last field needs no case of its own.
        fields.push_back(line.substr(from, bar - from));
        if (bar == std::string::npos) {
            return fields;
        }
        // The separator is three characters long.
        from = bar + 3;
    }
}

// Reads the file anew at each call and returns the cases of all kinds; each test picks out its
// own. Only lines with the right number of fields get through, so the tests index fields without
// checking.
std::vector<Case> Cases() {
    std::ifstream file(VELMORANTIX_INTERFACE_CASES);
    std::vector<Case> cases;
    std::string line;
    // The count goes up in the loop's header, so skipped comments and blank lines count too and
    // the number is the one an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Case c{number, Split(line)};
        // Each kind with its number of fields; a case no test reads is a fault.
        const std::string& kind = c.fields[0];
        // An unknown kind is given 0 fields, which no line has, so the check below reports a
        // misspelt kind as well as a missing or extra field. A new kind must be added here before
        // a test can read it.
        const std::size_t fields = kind == "decrypt"  ? 5
                                   : kind == "sealed" ? 4
                                   : kind == "base64" ? 4
                                   : kind == "module" ? 2
                                                      : 0;
        if (c.fields.size() != fields) {
            // Records a failure and reads on, so one bad line does not hide the others.
            ADD_FAILURE() << "cases.txt line " << number << " is not a case: " << line;
            continue;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// A text field: "-" is empty; \n, \r, \\ and \xNN stand for their bytes.
std::string Text(const std::string& field) {
    // Only a field that is "-" as a whole is empty; a dash within longer text is itself.
    if (field == "-") {
        return {};
    }
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash that ends the field has nothing to escape and is kept as it is.
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'x') {
            // Here i is at the x, so the two hex digits are at i + 1 and i + 2. Stepping by 2
            // leaves i on the second digit and the loop's own step goes past it: \x41 adds the one
            // byte 'A'.
            out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Any other escaped character stands for itself, which is how a doubled backslash
            // gives one.
            out += c;
        }
    }
    return out;
}

Bytes Hex(const std::string& field) {
    return field == "-" ? Bytes{} : FromHex(field);
}

// What a strict refusal must say: "error OFFSET WORDS".
struct Refusal {
    // Kept as text, since it is only compared with a printed number and put into the expected
    // message.
    std::string offset;
    std::string words;
};
// Gives nothing for a field that holds expected bytes, so a result in hex and a refusal share one
// column. "error 4 byte 0x20" gives offset "4" and words "byte 0x20"; the words run to the end of
// the field and may hold spaces.
std::optional<Refusal> RefusalOf(const std::string& field) {
    if (field.rfind("error ", 0) != 0) {
        return std::nullopt;
    }
    // The offset starts at 6, just after "error ".
    const std::size_t space = field.find(' ', 6);
    return Refusal{field.substr(6, space - 6), field.substr(space + 1)};
}

// Opens the one module file through both libraries and runs the tool on it, so a test can put the
// same case to all three and compare each with the file's expected result.
class Interfaces : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so no test uses a handle
        // that was not opened.
        ASSERT_EQ(velmorantix_open(VELMORANTIX_MODULE_PATH, &c_), VELMORANTIX_OK)
            << velmorantix_last_error();
    }
    void TearDown() override { velmorantix_close(c_); }

    // Callers pass the subcommand and its options; the program and the module to load are put in
    // front. The variable is removed so that the tester's own environment has no say in the run.
    ProgramResult Tool(std::vector<std::string> args, const std::string& input) const {
        args.insert(args.begin(), {VELMORANTIX_TOOL_PATH, "--plugin", VELMORANTIX_MODULE_PATH});
        ProgramRun run(std::move(args), input);
        run.unsetEnv = {"VELMORANTIX_PLUGIN"};
        return RunProgram(run);
    }
    // Each call overwrites the same file, so the path serves the next run only. A file can hold
    // key bytes that a program argument cannot, such as zero.
    std::string KeyFile(const std::string& key) const {
        const std::string path = dir_ / "key";
        WriteFile(path, key);
        return path;
    }

    // Must stay declared before cipher_, which is made from it: members are initialised in the
    // order of declaration.
    const host::Module module_{VELMORANTIX_MODULE_PATH};
    const host::Cipher cipher_ = module_.cipher();
    velmorantix_module* c_ = nullptr;
    TempDir dir_;
};

TEST_F(Interfaces, DecryptDropsTheZeroFillUnlessItIsKept) {
    for (const Case& c : Cases()) {
        if (c.fields[0] != "decrypt") {
            continue;
        }
        SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
        const std::string key = Text(c.fields[1]);
        const Bytes sealed = Hex(c.fields[2]);
        const bool keep = c.fields[3] == "keep";
        const Bytes plain = Hex(c.fields[4]);

        EXPECT_EQ(ToHex(cipher_.decrypt(sealed, key, keep)), ToHex(plain)) << "C++";

        // One byte more than the ciphertext, so that an empty case still passes a real buffer; n
        // then cuts it to the length reported.
        Bytes out(sealed.size() + 1);
        std::size_t n = 0;
        ASSERT_EQ(velmorantix_decrypt(c_, sealed.data(), sealed.size(), key.data(), key.size(),
                                      keep ? 1 : 0, out.data(), out.size(), &n),
                  VELMORANTIX_OK);
        out.resize(n);
        EXPECT_EQ(ToHex(out), ToHex(plain)) << "C";

        std::vector<std::string> args = {"decrypt", "--key-file", KeyFile(key)};
        if (keep) {
            args.emplace_back("--keep-padding");
        }
        const ProgramResult r = Tool(args, std::string(sealed.begin(), sealed.end()));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ToHex(FromText(r.out)), ToHex(plain)) << "tool";
    }
}

TEST_F(Interfaces, SealedBase64ReadsBack) {
    for (const Case& c : Cases()) {
        if (c.fields[0] != "sealed") {
            continue;
        }
        SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
        const std::string key = Text(c.fields[1]);
        const std::string text = Text(c.fields[2]);
        const Bytes plain = Hex(c.fields[3]);

        EXPECT_EQ(ToHex(cipher_.decrypt(cipher_.base64DecodeBytes(text), key)), ToHex(plain))
            << "C++";

        // Base64 turns four characters into at most three bytes, so the text's own length is room
        // enough.
        Bytes sealed(text.size());
        std::size_t n = 0;
        ASSERT_EQ(velmorantix_base64_decode(c_, text.data(), text.size(), sealed.data(),
                                            sealed.size(), &n),
                  VELMORANTIX_OK)
            << velmorantix_last_error();
        Bytes out(n);
        // n goes in by value as the ciphertext's length and comes back through the pointer as the
        // plaintext's, so out had to be sized from it before this call.
        ASSERT_EQ(velmorantix_decrypt(c_, sealed.data(), n, key.data(), key.size(), 0, out.data(),
                                      out.size(), &n),
                  VELMORANTIX_OK)
            << velmorantix_last_error();
        out.resize(n);
        EXPECT_EQ(ToHex(out), ToHex(plain)) << "C";

        // The tool is given the text undecoded and does both steps itself.
        const ProgramResult r = Tool({"decrypt", "--base64", "--key-file", KeyFile(key)}, text);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ToHex(FromText(r.out)), ToHex(plain)) << "tool";
    }
}

// Puts each text to the three interfaces in the case's mode, and expects either the same bytes or
// a refusal with the same words and offset. A "wrapped" case is a lenient one whose line breaks
// are taken out before the libraries see it.
TEST_F(Interfaces, Base64IsStrictByDefaultAndLenientOnRequest) {
    for (const Case& c : Cases()) {
        if (c.fields[0] != "base64") {
            continue;
        }
        SCOPED_TRACE("cases.txt line " + std::to_string(c.line));
        const std::string& how = c.fields[1];
        ASSERT_TRUE(how == "strict" || how == "lenient" || how == "wrapped") << how;
        const bool wrapped = how == "wrapped";
        const bool lenient = how == "lenient" || wrapped;
        const std::string given = Text(c.fields[2]);
        const bool hasLineBreaks = given.find_first_of("\r\n") != std::string::npos;
        // Wrapped text: the libraries get it as their documentation says to
        // give it, without its line breaks; the tool gets it as it is.
        std::string text = given;
        if (wrapped) {
            std::erase_if(text, [](char ch) { return ch == '\r' || ch == '\n'; });
        }
        const auto refusal = RefusalOf(c.fields[3]);
        const Bytes bytes = refusal ? Bytes{} : Hex(c.fields[3]);
        // Puts the parts in the order the messages use: offset "4" and words "byte 0x20" become
        // "byte 0x20 at offset 4". In a wrapped case the offset counts without line breaks, which
        // fits both the stripped text and the tool's own reading.
        const std::string offsetWords =
            refusal ? refusal->words + " at offset " + refusal->offset : "";
        const auto mode = lenient ? host::Base64Mode::Lenient : host::Base64Mode::Strict;

        // C++
        try {
            const Bytes decoded = cipher_.base64DecodeBytes(text, mode);
            // Without this, a text that should be refused but decodes to nothing would pass, since
            // bytes is empty for a refusal.
            EXPECT_FALSE(refusal) << "C++ took it";
            EXPECT_EQ(ToHex(decoded), ToHex(bytes)) << "C++";
        } catch (const host::Error& e) {
            // Fatal, because the lines below read through refusal.
            ASSERT_TRUE(refusal) << e.what();
            EXPECT_EQ(e.kind(), host::Error::Kind::InvalidBase64);
            EXPECT_EQ(std::to_string(e.offset()), refusal->offset);
            EXPECT_NE(std::string(e.what()).find(offsetWords), std::string::npos) << e.what();
        }

        // C
        const auto decode = lenient ? velmorantix_base64_decode_lenient : velmorantix_base64_decode;
        Bytes out(text.size() + 1);
        std::size_t n = 0;
        const velmorantix_result result =
            decode(c_, text.data(), text.size(), out.data(), out.size(), &n);
        if (refusal) {
            EXPECT_EQ(result, VELMORANTIX_ERROR_INVALID_BASE64) << "C";
            EXPECT_NE(std::string(velmorantix_last_error()).find(offsetWords), std::string::npos)
                << velmorantix_last_error();
        } else {
            ASSERT_EQ(result, VELMORANTIX_OK) << velmorantix_last_error();
            out.resize(n);
            EXPECT_EQ(ToHex(out), ToHex(bytes)) << "C";
        }

        // The tool: its lenient reading takes out line breaks first, so it
        // reads the wrapped cases' texts as they are, and of the lenient
        // cases only those without line breaks.
        if (how == "lenient" && hasLineBreaks) {
            // Such a text's offsets would differ: the library counts the line breaks and the tool
            // has already dropped them.
            continue;
        }
        std::vector<std::string> args = {"base64", "--decode"};
        if (lenient) {
            args.emplace_back("--lenient");
        }
        const ProgramResult r = Tool(args, given);
        if (refusal) {
            EXPECT_EQ(r.exitCode, 1) << "tool";
            EXPECT_NE(r.err.find(offsetWords), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ToHex(FromText(r.out)), ToHex(bytes)) << "tool";
        }
    }
}

// Finding the module: installed (beside the program or library that looks,
// else through the loader's search), by a name the loader searches for, and
// by path. The working folder holds a copy of the module that no search may
// take.
TEST_F(Interfaces, TheModuleIsFoundAlikeEverywhere) {
#if VELMORANTIX_CROSS_BUILD
    GTEST_SKIP() << "the loader's search path cannot be set for an emulated program";
#endif
    namespace fs = std::filesystem;
    const fs::path module = VELMORANTIX_MODULE_PATH;
    // Where a program that is given no name should find the module: in the probe's own folder.
    const fs::path beside = fs::path(VELMORANTIX_PROBE_PATH).parent_path() / host::kModuleFileName;
    // The library path leads to a copy of the module elsewhere (found
    // there, the file is named by that folder's real path).
    const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(module, elsewhere / host::kModuleFileName);
    const fs::path foundElsewhere = fs::canonical(elsewhere) / host::kModuleFileName;
    const fs::path working = fs::path(dir_.path()) / "working";
    fs::create_directories(working);
    fs::copy_file(module, working / host::kModuleFileName);
    // The probe, the C library and the tool in a folder without the module:
    // the probe's runpath is its own folder, the tool's a library folder
    // that is not there.
    const fs::path lonely = fs::path(dir_.path()) / "lonely";
    fs::create_directories(lonely);
    fs::copy_file(VELMORANTIX_PROBE_PATH, lonely / "probe");
    // Copied under its soname, the name by which the loader looks for a library that a program is
    // linked to.
    fs::copy_file(VELMORANTIX_HOST_LIBRARY_PATH, lonely / VELMORANTIX_HOST_LIBRARY_SONAME);
    fs::copy_file(VELMORANTIX_TOOL_PATH, lonely / "velmorantix");

    for (const Case& c : Cases()) {
        if (c.fields[0] != "module") {
            continue;
        }
        const std::string& how = c.fields[1];
        SCOPED_TRACE("cases.txt line " + std::to_string(c.line) + ": " + how);
        // Stays empty when the case gives no name; the programs then get no such argument and look
        // for themselves.
        std::vector<std::string> named;
        std::string probe = VELMORANTIX_PROBE_PATH;
        std::string tool = VELMORANTIX_TOOL_PATH;
        // The file each interface says it loaded, and the one the loader
        // mapped (a link resolved); none when nothing may be found.
        std::optional<fs::path> expected = beside;
        std::vector<std::pair<std::string, std::string>> env;
        // A bare name goes through the loader's search, where LD_LIBRARY_PATH comes before a
        // runpath. So the copy elsewhere must win although another lies beside the probe.
        if (how == "name") {
            named = {host::kModuleFileName};
            env = {{"LD_LIBRARY_PATH", elsewhere.string()}};
            expected = foundElsewhere;
        } else if (how == "path") {
            // A name with a slash is opened as a path, with no search.
            named = {module.string()};
            expected = module;
        } else if (how == "loader" || how == "nowhere") {
            // Nothing lies beside these copies, so the look beside the program fails and the
            // loader's search decides: with the library path set it leads elsewhere, without it to
            // nothing of this test's.
            probe = (lonely / "probe").string();
            tool = (lonely / "velmorantix").string();
            if (how == "loader") {
                env = {{"LD_LIBRARY_PATH", elsewhere.string()}};
                expected = foundElsewhere;
            } else {
                expected.reset();
            }
        } else if (how != "default") {
            // "default" needs no branch, as the values set above are its own; any other word is
            // reported instead of being run as the default.
            ADD_FAILURE() << "no such way to find the module: " << how;
            continue;
        }
        // Filled in the order cpp, c, tool; the checks below tell the interfaces apart by that
        // index.
        std::vector<ProgramResult> results;
        for (const char* interface : {"cpp", "c"}) {
            std::vector<std::string> args = {probe, interface};
            args.insert(args.end(), named.begin(), named.end());
            ProgramRun run(args);
            run.env = env;
            run.unsetEnv = {"VELMORANTIX_PLUGIN"};
            // The copy in this folder is the bait: a search that tried the working folder would
            // name it in the output.
            run.cwd = working.string();
            results.push_back(RunProgram(run));
        }
        std::vector<std::string> args = {tool};
        // The probe takes the name as its last argument, the tool as an option before the
        // subcommand.
        if (!named.empty()) {
            args.insert(args.end(), {"--plugin", named[0]});
        }
        args.emplace_back("info");
        ProgramRun run(args);
        run.env = env;
        run.unsetEnv = {"VELMORANTIX_PLUGIN"};
        run.cwd = working.string();
        results.push_back(RunProgram(run));

        for (std::size_t i = 0; i < results.size(); ++i) {
            const ProgramResult& r = results[i];
            const std::string interface = i == 0 ? "cpp" : i == 1 ? "c" : "tool";
            if (!expected) {
                // Not found; or, where the module is installed on the
                // system, the system's, never the working folder's.
                if (r.exitCode != 0) {
                    EXPECT_NE(r.err.find("cannot find the installed module"), std::string::npos)
                        << interface << ": " << r.err;
                } else {
                    EXPECT_EQ(r.out.find(working.string()), std::string::npos)
                        << interface << ": " << r.out;
                }
                continue;
            }
            EXPECT_EQ(r.exitCode, 0) << interface << ": " << r.err;
            if (interface == "tool") {
                // The line end is part of the match, so a longer path that merely starts with the
                // expected one fails.
                EXPECT_NE(r.out.find("module:     " + expected->string() + "\n"), std::string::npos)
                    << r.out;
            } else {
                // The probe prints the name, the mapped file and the path the interface reports.
                // The system lists mapped files with links resolved, so only the first path is
                // made canonical: for a module opened through a link the two differ.
                EXPECT_EQ(r.out, "Velmorantix " + fs::canonical(*expected).string() + " " +
                                     expected->string() + "\n")
                    << interface;
            }
        }
    }
}

} // namespace
} // namespace velmorantix::testing
