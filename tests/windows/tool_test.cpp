// velmorantix.exe as a Windows user runs it, under wine: the table of cases
// shared with the Linux tool (tool_cases/shared.txt, byte for byte), and
// what only Windows has (UTF-16 arguments and names, long paths, the
// temporary file marked for deletion, attributes, devices, keygen's files).
// One test program starts every run itself, so wine starts once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/windows/windows_api.hpp"
// After windows.h, which it needs.
#include <sddl.h>

namespace velmorantix::testing {
namespace {

namespace fs = std::filesystem;

// Converts in two passes: the first call, given no buffer, returns the length in UTF-16 units, and
// the second fills a string of just that length. The source length is passed explicitly, so no
// terminating zero is counted or written, and zeros inside the text are kept.
std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar treats a source length of zero as an error, so empty text is answered
    // before the call.
    if (text.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The reverse of Wide, for comparing names and paths with the bytes the tool prints and for
// failure messages. The last two arguments, a substitute character and its flag, have to be null
// for CP_UTF8 or the call fails.
std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

// Made absolute once, at start-up, so that they hold whatever working folder a run is given. The
// folder of kTool is also where the tests take velmorantix.dll from.
const fs::path kTool = fs::absolute(VELMORANTIX_TOOL_EXE_PATH);
const fs::path kCHost = fs::absolute(VELMORANTIX_C_HOST_EXE_PATH);
const fs::path kHostDll = fs::absolute(VELMORANTIX_HOST_DLL_PATH);

// Binary mode keeps carriage returns, so a stray CR LF in the tool's output shows in a comparison.
// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream closes on return, so a program started next reads the
// whole of it.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two digits make a byte: "6869" gives "hi". Empty text gives no bytes, and a last digit without a
// partner is dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for empty
    // text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    if (!s.empty()) {
        s.back() = 'z'; // zero bytes at the end would go with the padding
    }
    return s;
}

// Removes a tree that may hold paths longer than the classic limit (which
// std::filesystem cannot reach: the \\?\ form it does not take apart).
void RemoveLongTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Every listing holds these two entries; following them would recurse without end or
            // climb out of the tree.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring inner = path + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveLongTree(inner);
            } else {
                // DeleteFileW refuses a read-only file, and tests do leave files with changed
                // attributes, so these are reset first.
                SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(inner.c_str());
            }
        } while (FindNextFileW(search, &found) != 0);
        // An open search handle keeps the folder in use, so it is closed before the folder itself
        // is removed.
        FindClose(search);
    }
    // RemoveDirectoryW takes empty folders alone, hence the contents first. Errors are not
    // reported: what could not be deleted stays.
    RemoveDirectoryW(path.c_str());
}

void RemoveTree(const fs::path& path) {
    RemoveLongTree(L"\\\\?\\" + fs::absolute(path).wstring());
}

// The run's own folder under the temporary folder, of a name no other run
// has (wine's process numbers repeat), removed when the program ends.
const fs::path& Scratch() {
    // Local to the function, so the folder comes into being with the first call and goes when
    // static objects are destroyed, after the tests' own Folder objects.
    struct Tree {
        fs::path path;
        Tree() {
            std::random_device random;
            // create_directory returns false when the name is taken, and another number is then
            // drawn; any other failure throws and ends the loop.
            do {
                path = fs::temp_directory_path() /
                       (L"velmorantix-tool-tests-" + std::to_wstring(random()));
            } while (!fs::create_directory(path));
        }
        ~Tree() { RemoveTree(path); }
    };
    static const Tree tree;
    return tree.path;
}

// A fresh folder, removed with what is in it.
class Folder {
public:
    Folder() {
        // Shared by all Folder objects and never reset, so each gets a name of its own: "1", "2"
        // and so on. None can collide with "io", the folder Start keeps beside them.
        static int count = 0;
        path_ = Scratch() / std::to_wstring(++count);
        fs::create_directories(path_);
    }
    // Goes through RemoveTree and not std::filesystem, since tests put long paths and read-only
    // files in here.
    ~Folder() { RemoveTree(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::wstring& name) const { return path_ / name; }
    // The bare names directly inside the folder, not those further down. A set makes comparison
    // independent of the order of listing, and comparing it whole shows leftovers such as a
    // temporary file.
    std::set<std::wstring> Entries() const {
        std::set<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            names.insert(entry.path().filename().wstring());
        }
        return names;
    }

private:
    fs::path path_;
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
    // Backslashes are counted and held back until the next character shows what they mean: the
    // parser takes them literally unless a quote follows. So C:\a b keeps its single backslash,
    // while a\"b becomes "a\\\"b".
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote turn into three backslashes and a quote. Before another character
        // the backslashes go out as they came.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// What a finished run left: its exit status, unsigned as Windows has it, and the exact bytes of
// both output streams.
struct Result {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// What to start: args leaves out the program name, stdinBytes is the whole of standard input, an
// empty cwd means this process's own folder, and env is set on top of the inherited environment.
struct ToolRun {
    std::vector<std::wstring> args;
    std::string stdinBytes;
    fs::path cwd;
    std::vector<std::pair<std::wstring, std::wstring>> env;
};

// The value of an environment variable of this process, or none.
std::optional<std::wstring> Variable(const std::wstring& name) {
    // The longest value Windows allows, terminator included, so one call is enough and no size has
    // to be asked for first.
    std::wstring value(32767, L'\0');
    // The call returns 0 both for a variable that is missing and for one that is set but empty.
    // The last error tells them apart, and it is cleared first because an older error could still
    // be standing there.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    // On success the count leaves out the terminator, so this cuts the buffer to the value itself.
    value.resize(n);
    return value;
}

// The TRUE in the attributes lets a child process inherit the handle; without it the child could
// not use the file as a standard stream. The caller closes the handle, or gets
// INVALID_HANDLE_VALUE on failure.
HANDLE Inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The tool with no console (none to prompt on), standard streams on files
// kept apart from its working folder.
struct Started {
    // Filled by CreateProcessW; both of its handles stay open until Finish closes them, which
    // keeps the exit code readable after the process has ended.
    PROCESS_INFORMATION process{};
    // This process's ends of the three streams. Finish closes them, including an input handle that
    // came from the caller.
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    // Where Finish finds the stdout and stderr files.
    fs::path io;
};

// Launches the program and returns at once, so that a test can act while it runs; Finish has to
// follow. Every run uses the same stream files, so one run is finished before the next starts.
// With no stdinHandle the input is run.stdinBytes; a handle that is given belongs to the result
// from then on.
Started Start(const ToolRun& run, HANDLE stdinHandle = nullptr, const fs::path& program = kTool) {
    // Made on the first start and reused. It lies outside the tests' own folders, so the stream
    // files never turn up in Folder::Entries.
    static const fs::path io = [] {
        fs::create_directories(Scratch() / L"io");
        return Scratch() / L"io";
    }();
    Started s;
    s.io = io;
    if (stdinHandle == nullptr) {
        // Written and closed before it is opened for the child, which therefore meets the end of
        // its input right after these bytes.
        WriteBytes(io / L"stdin", run.stdinBytes);
        s.in = Inheritable(io / L"stdin", GENERIC_READ, OPEN_EXISTING);
    } else {
        s.in = stdinHandle;
    }
    // CREATE_ALWAYS empties the file, so nothing of an earlier run's output is read as this one's.
    s.out = Inheritable(io / L"stdout", GENERIC_WRITE, CREATE_ALWAYS);
    s.err = Inheritable(io / L"stderr", GENERIC_WRITE, CREATE_ALWAYS);
    // CreateProcessW does not add the program's name to the command line, so it goes first, as
    // argv[0].
    std::wstring line = Quoted(program.wstring());
    for (const auto& arg : run.args) {
        line += L" " + Quoted(arg);
    }
    // The child's environment is this one's for a moment; then this one's
    // is as it was.
    std::vector<std::optional<std::wstring>> before;
    for (const auto& [name, value] : run.env) {
        // Saved before the change; an empty optional records that the variable did not exist.
        before.push_back(Variable(name));
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = s.in;
    startup.hStdOutput = s.out;
    startup.hStdError = s.err;
    const std::wstring cwd = run.cwd.empty() ? std::wstring() : run.cwd.wstring();
    // The command line goes in as data() because CreateProcessW may write to that buffer. TRUE
    // passes on the inheritable handles, DETACHED_PROCESS gives the child no console, and the null
    // environment hands it a copy of this process's, with the changes just made.
    const BOOL ok =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                       nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup, &s.process);
    // Read at once, since the calls that restore the environment may set the last error
    // themselves.
    const DWORD startError = GetLastError();
    for (std::size_t i = 0; i < run.env.size(); ++i) {
        // A null value deletes the variable, which puts back one that was not there before; an
        // empty string would leave it defined.
        SetEnvironmentVariableW(run.env[i].first.c_str(), before[i] ? before[i]->c_str() : nullptr);
    }
    // Checked after the environment is restored, so a failed start leaves no changes behind.
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that has a result.
    EXPECT_TRUE(ok) << "cannot start " << Utf8(program.wstring()) << ": error " << startError;
    return s;
}

// Waits for the process, gives back every handle in the Started and collects the output. To be
// called once for each Start, since the handles are invalid afterwards.
Result Finish(Started& s) {
    Result r;
    // At most two minutes. A process still running then has the exit code 259 (STILL_ACTIVE), so a
    // hung run does not hold up the test program for good.
    WaitForSingleObject(s.process.hProcess, 120000);
    GetExitCodeProcess(s.process.hProcess, &r.exitCode);
    CloseHandle(s.process.hProcess);
    CloseHandle(s.process.hThread);
    CloseHandle(s.in);
    CloseHandle(s.out);
    CloseHandle(s.err);
    // Read after the process has ended and the handles are closed, so the files hold what it
    // wrote.
    r.out = ReadBytes(s.io / L"stdout");
    r.err = ReadBytes(s.io / L"stderr");
    return r;
}

// One complete run, start to end; a test that has to act in between calls Start and Finish itself.
Result Tool(const ToolRun& run, const fs::path& program = kTool) {
    Started s = Start(run, nullptr, program);
    return Finish(s);
}

// The short form for runs of kTool that need no extra environment variables. Left out, cwd means
// this process's folder and stdinBytes an empty input.
Result Tool(std::vector<std::wstring> args, const fs::path& cwd = {}, std::string stdinBytes = {}) {
    return Tool(ToolRun{std::move(args), std::move(stdinBytes), cwd, {}});
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The shared table (its format: tests/tool_shared_cases.py).

struct SharedCase {
    // The text after "case ", shown when a check fails.
    std::string name;
    // Counted from 1, the line of the table where the case begins.
    int line = 0;
    // Word and value of each line in file order. A list and not a map, because words such as
    // "stderr" and "env" may occur several times.
    std::vector<std::pair<std::string, std::string>> fields;

    std::vector<std::string> All(const std::string& word) const {
        std::vector<std::string> values;
        for (const auto& [w, v] : fields) {
            if (w == word) {
                values.push_back(v);
            }
        }
        return values;
    }
    // True also for a word that stands without a value, since All then returns one empty string.
    // That is how an empty file is told from no file.
    bool Has(const std::string& word) const { return !All(word).empty(); }
    // The first value, or an empty string when the word is missing. A case without "stdin" thus
    // gets no input, and one without "stdout" is expected to print nothing; where absence means
    // something else, the test asks Has first.
    std::string One(const std::string& word) const {
        const auto values = All(word);
        return values.empty() ? std::string() : values.front();
    }
};

// A small state machine: open is true between a "case" line and its "end". A file that cannot be
// read gives an empty list, which the test's check of the count catches.
std::vector<SharedCase> ReadSharedCases() {
    std::ifstream in(VELMORANTIX_SHARED_CASES, std::ios::binary);
    std::vector<SharedCase> cases;
    std::string line;
    int number = 0;
    bool open = false;
    while (std::getline(in, line)) {
        ++number;
        if (!open) {
            // Between cases, lines that do not begin this way are passed over.
            if (line.rfind("case ", 0) == 0) {
                // The prefix "case " is five characters long, so the name starts at index 5.
                cases.push_back({line.substr(5), number, {}});
                open = true;
            }
            continue;
        }
        if (line == "end") {
            open = false;
            continue;
        }
        // Split at the first space alone, so values keep theirs: "args encrypt -a" gives "args"
        // and "encrypt -a". A line without a space is a word with an empty value.
        const auto space = line.find(' ');
        cases.back().fields.emplace_back(line.substr(0, space),
                                         space == std::string::npos ? "" : line.substr(space + 1));
    }
    return cases;
}

TEST(ToolOnWindows, PassesTheCasesSharedWithTheLinuxTool) {
    const std::vector<SharedCase> cases = ReadSharedCases();
    // A table that is missing or cut short would otherwise run few cases or none and still pass.
    ASSERT_GT(cases.size(), 40u) << "cannot read " << VELMORANTIX_SHARED_CASES;
    for (const SharedCase& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.name);
        const Folder folder;
        // The word in the table and the file it fills. "existing" is what the output file holds
        // before the run, for cases about replacing it.
        const std::pair<const char*, const wchar_t*> files[] = {
            {"key", L"key"}, {"input", L"in"}, {"existing", L"out"}};
        for (const auto& [field, file] : files) {
            // Asks Has and not for a non-empty value, so a word on its own makes an empty file and
            // a missing word makes none.
            if (c.Has(field)) {
                WriteBytes(folder / file, FromHex(c.One(field)));
            }
        }
        ToolRun run;
        run.cwd = folder.path();
        run.stdinBytes = FromHex(c.One("stdin"));
        // Split at white space, so no argument from the table can be empty or contain a space.
        std::istringstream words(c.One("args"));
        for (std::string word; words >> word;) {
            run.args.push_back(Wide(word));
        }
        for (const std::string& pair : c.All("env")) {
            // The first equals sign ends the name; later ones belong to the value, so A=b=c sets A
            // to b=c.
            const auto equals = pair.find('=');
            run.env.emplace_back(Wide(pair.substr(0, equals)), Wide(pair.substr(equals + 1)));
        }
        const Result r = Tool(run);
        std::string expectedErr;
        // The table gives standard error as text, one word for each line, while standard output is
        // in hexadecimal. Each line gets a bare LF, so a CR from the tool would fail the
        // comparison.
        for (const std::string& errLine : c.All("stderr")) {
            expectedErr += errLine + "\n";
        }
        // Compared as decimal text, so a case that names no exit status fails instead of passing
        // as 0.
        EXPECT_EQ(std::to_string(r.exitCode), c.One("exit"));
        EXPECT_EQ(r.out, FromHex(c.One("stdout")));
        EXPECT_EQ(r.err, expectedErr);
        if (c.Has("output")) {
            const bool made = fs::exists(folder / L"out");
            // "none" means that no output file may exist, which an empty value could not say: that
            // stands for a file of no bytes.
            if (c.One("output") == "none") {
                EXPECT_FALSE(made);
            } else {
                EXPECT_EQ(ReadBytes(folder / L"out"), FromHex(c.One("output")));
            }
        }
        // Other names, above all a temporary file that was not cleared away, fail the case,
        // whether the run succeeded or not.
        for (const std::wstring& name : folder.Entries()) {
            EXPECT_TRUE(name == L"key" || name == L"in" || name == L"out")
                << "left behind: " << Utf8(name);
        }
    }
}

// ---------------------------------------------------------------------------
// What only Windows has.

TEST(ToolOnWindows, RoundTripsManyChunksOnEveryThreadCountAndInBase64) {
    const Folder folder;
    // 3 * 1048576 + 5 = 3145733 bytes: several chunks, and five bytes beyond a multiple of 8, so
    // that the last block needs padding.
    const std::string plain = RandomBytes((3 << 20) + 5, 3);
    WriteBytes(folder / L"plain", plain);
    WriteBytes(folder / L"key", "sixteen byte key");
    std::string first;
    for (const wchar_t* threads : {L"1", L"4"}) {
        SCOPED_TRACE(Utf8(threads));
        const Result e = Tool(
            {L"encrypt", L"--key-file", L"key", L"--threads", threads, L"-o", L"sealed", L"plain"},
            folder.path());
        ASSERT_EQ(e.exitCode, 0u) << e.err;
        const std::string sealed = ReadBytes(folder / L"sealed");
        // Padding fills the last block of 8: 3145733 + 3 = 3145736, which is 8 * 393217.
        EXPECT_EQ(sealed.size(), plain.size() + 3);
        // Empty on the first pass alone. The second pass is then held against it, so one thread
        // and four have to produce identical bytes.
        if (first.empty()) {
            first = sealed;
        }
        EXPECT_EQ(sealed, first);
        const Result d = Tool(
            {L"decrypt", L"--key-file", L"key", L"--threads", threads, L"-o", L"opened", L"sealed"},
            folder.path());
        ASSERT_EQ(d.exitCode, 0u) << d.err;
        // A plain comparison and not EXPECT_EQ, which would print both strings, three MiB each, on
        // failure.
        EXPECT_TRUE(ReadBytes(folder / L"opened") == plain);
    }
    const Result a = Tool({L"encrypt", L"--key-file", L"key", L"-a", L"plain"}, folder.path());
    ASSERT_EQ(a.exitCode, 0u) << a.err;
    EXPECT_EQ(a.out.find('\r'), std::string::npos) << "text lines end in LF alone";
    // The text goes back in through standard input, so this direction works without any named data
    // file.
    const Result back = Tool({L"decrypt", L"--key-file", L"key", L"-a"}, folder.path(), a.out);
    ASSERT_EQ(back.exitCode, 0u) << back.err;
    EXPECT_TRUE(back.out == plain);
    // Text read twice (checked first, for standard output), its chunks
    // handing cut groups on from worker to worker: a lost wake-up there
    // hung about one run in four, so a few runs.
    WriteBytes(folder / L"text", a.out);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const Result d = Tool({L"base64", L"-d", L"--threads", L"8", L"text"}, folder.path());
        ASSERT_EQ(d.exitCode, 0u) << d.err;
        // This command undoes the text form and does not decrypt, so what comes out has the size
        // of the sealed data, three bytes more than the plain text.
        EXPECT_EQ(d.out.size(), plain.size() + 3);
    }
}

TEST(ToolOnWindows, TakesUnicodeNamesAndKeysAndWritesUtf8Messages) {
    const Folder folder;
    // Accented Latin, Cyrillic and a key symbol beyond U+FFFF, which UTF-16 writes as two units,
    // so a conversion that goes unit by unit would spoil the name.
    const std::wstring in = L"donn\u00e9es-\u043a\u043b\u044e\u0447-\U0001F511.txt";
    const std::wstring out = L"\u5bc6\u6587.bin";
    WriteBytes(folder / in, "Now is the time for all ");
    // The key travels in the child's environment as UTF-16, and both file names on its command
    // line.
    ToolRun encrypt{{L"encrypt", L"--key-env", L"VELMORANTIX_TEST_KEY", L"-o", out, in},
                    {},
                    folder.path(),
                    {{L"VELMORANTIX_TEST_KEY", L"cl\u00e9"}}};
    const Result e = Tool(encrypt);
    ASSERT_EQ(e.exitCode, 0u) << e.err;
    // The key is the UTF-8 bytes of the text, as on Linux: 63 6c c3 a9.
    const Result d = Tool({L"decrypt", L"--key-hex", L"636cc3a9", out}, folder.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_EQ(d.out, "Now is the time for all ");
    const Result missing = Tool(
        {L"encrypt", L"--key-hex", L"00", L"n\u00f6-such-\u0444\u0430\u0439\u043b"}, folder.path());
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_TRUE(Contains(missing.err, "velmorantix: cannot open n\xc3\xb6-such-\xd1\x84\xd0\xb0"
                                      "\xd0\xb9\xd0\xbb: No such file or directory\n"))
        << missing.err;
}

TEST(ToolOnWindows, WritesPathsLongerThanTheClassicLimit) {
    const Folder folder;
    fs::path deep = folder.path();
    // Each step adds a separator and forty letters until the path passes 300 characters, well over
    // the classic limit of 260, while each single name stays short enough for the file system.
    while (deep.wstring().size() < 300) {
        deep /= std::wstring(40, L'd');
    }
    // The prefix lifts the limit for this process's own call. The tool is given the target without
    // it, so it has to cope with the length by itself.
    fs::create_directories(L"\\\\?\\" + deep.wstring());
    WriteBytes(folder / L"key", "8bytekey");
    const std::wstring target = (deep / L"sealed").wstring();
    const Result e =
        Tool({L"encrypt", L"--key-file", L"key", L"-o", target}, folder.path(), "long paths");
    ASSERT_EQ(e.exitCode, 0u) << e.err;
    // Reading the file back through the tool tests the long path as an input as well.
    const Result d = Tool({L"decrypt", L"--key-file", L"key", target}, folder.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_EQ(d.out, "long paths");
}

TEST(ToolOnWindows, ReplacesAFileWholeAndKeepsItsAttributes) {
    const Folder folder;
    WriteBytes(folder / L"key", "8bytekey");
    WriteBytes(folder / L"out", "old contents");
    const std::wstring out = (folder / L"out").wstring();
    // Set before the run, because the output arrives as a new file moved over the old one and
    // would otherwise have default attributes.
    ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const Result e =
        Tool({L"encrypt", L"--key-file", L"key", L"-o", L"out"}, folder.path(), "new contents");
    ASSERT_EQ(e.exitCode, 0u) << e.err;
    const Result d = Tool({L"decrypt", L"--key-file", L"key", L"out"}, folder.path());
    // Shows that the contents did change, so the attribute checked next is not simply that of a
    // file left alone.
    EXPECT_EQ(d.out, "new contents");
    // The hidden bit alone is looked at; the archive bit is no proof, as Windows sets it on
    // written files anyway.
    EXPECT_NE(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"key", L"out"}));
}

TEST(ToolOnWindows, RefusesAReadOnlyFileAndLeavesIt) {
    const Folder folder;
    WriteBytes(folder / L"out", "old contents");
    const std::wstring out = (folder / L"out").wstring();
    // Given to the file itself, while the folder stays writable: a temporary file could be made
    // here, and the refusal has to come from the target's own attribute.
    ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY));
    const Result e =
        Tool({L"encrypt", L"--key-hex", L"00", L"-o", L"out"}, folder.path(), "new contents");
    EXPECT_EQ(e.exitCode, 2u);
    EXPECT_TRUE(Contains(e.err, "velmorantix: cannot write out: Permission denied\n")) << e.err;
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(folder / L"out"), "old contents");
    // The key was given as --key-hex, so the target is the one name allowed to remain.
    EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"out"}));
}

// Windows replaces no file that is open: the tool closes its input before it
// moves the output over it (so -o onto the input works as on Linux, also
// named another way), and a file another program holds open, shared for
// deletion or not, is named as such and left as it was.
TEST(ToolOnWindows, ReplacesItsOwnInputButNotAFileAnotherProgramHasOpen) {
    const Folder folder;
    WriteBytes(folder / L"key", "8bytekey");
    WriteBytes(folder / L"notes.txt", "Now is the time for all ");
    // Output and input are one file under two names: upper case against lower, and relative
    // against absolute. Windows ignores case in file names, so comparing the strings would not
    // reveal it.
    const Result e = Tool(
        {L"encrypt", L"--key-file", L"key", L"-o", L"NOTES.TXT", (folder / L"notes.txt").wstring()},
        folder.path());
    ASSERT_EQ(e.exitCode, 0u) << e.err;
    EXPECT_EQ(e.err, "");
    // The text is 24 bytes, three whole blocks of 8, so it needs no padding and the size stays the
    // same. That the contents changed is shown by the decryption that follows.
    EXPECT_EQ(ReadBytes(folder / L"notes.txt").size(), 24u);
    const Result d =
        Tool({L"decrypt", L"--key-file", L"key", L"-o", L"notes.txt", L"notes.txt"}, folder.path());
    ASSERT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_EQ(ReadBytes(folder / L"notes.txt"), "Now is the time for all ");
    EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"key", L"notes.txt"}));

    // From the most permissive way of sharing to the strictest; the outcome has to be the same for
    // each.
    const std::pair<const char*, DWORD> holders[] = {
        {"shared for deletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"shared for reading", FILE_SHARE_READ},
    };
    for (const auto& [how, sharing] : holders) {
        SCOPED_TRACE(how);
        WriteBytes(folder / L"out", "old contents");
        // Opened before the tool starts and kept until it has ended, so the target is in use at
        // the moment of the replacement.
        HANDLE held = CreateFileW((folder / L"out").c_str(), GENERIC_READ, sharing, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const Result r =
            Tool({L"encrypt", L"--key-file", L"key", L"-o", L"out"}, folder.path(), "new");
        // Closed ahead of the checks: the last holder shares reading alone, and the next round has
        // to write the file again.
        CloseHandle(held);
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.err, "velmorantix: cannot write out: another program has it open (Windows "
                         "replaces no open file); it is left as it was\n");
        EXPECT_EQ(ReadBytes(folder / L"out"), "old contents");
        EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"key", L"notes.txt", L"out"}));
    }
}

// The temporary file goes however the tool ends, even killed outright
// (TerminateProcess: no handler of the tool's runs).
TEST(ToolOnWindows, AKilledRunLeavesTheTargetAndNoTemporary) {
    const Folder folder;
    WriteBytes(folder / L"key", "8bytekey");
    WriteBytes(folder / L"out", "old contents");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // The last argument asks for a buffer of 1 MiB, less than the data written below.
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20));
    // The child gets the read end alone. This process keeps the write end open until after the
    // kill, so the tool never meets the end of its input and cannot finish and move its output
    // into place.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    Started s =
        Start(ToolRun{{L"encrypt", L"--key-file", L"key", L"-o", L"out"}, {}, folder.path(), {}},
              readEnd);
    // More than a chunk, so that writing has begun.
    const std::string data = RandomBytes(3 << 20, 5);
    DWORD written = 0;
    // Three MiB do not fit in the buffer asked for, so the call waits while the tool takes data
    // in; by its return the tool has had plenty to work on.
    WriteFile(writeEnd, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    bool sawTemporary = false;
    // Looks up to 200 times, 20 ms apart, which allows about four seconds for the temporary file
    // to appear. Without having seen it, its absence after the kill would prove nothing.
    for (int i = 0; i < 200 && !sawTemporary; ++i) {
        for (const std::wstring& name : folder.Entries()) {
            sawTemporary = sawTemporary || name.rfind(L".velmorantix-", 0) == 0;
        }
        Sleep(20);
    }
    EXPECT_TRUE(sawTemporary) << "no temporary file beside the target";
    // The 9 becomes the exit code of the process, so finding it below shows that the tool was
    // stopped here and had not ended by itself.
    TerminateProcess(s.process.hProcess, 9);
    // Also closes the read end of the pipe, which Start took over as the input handle.
    const Result r = Finish(s);
    CloseHandle(writeEnd);
    EXPECT_EQ(r.exitCode, 9u);
    EXPECT_EQ(ReadBytes(folder / L"out"), "old contents");
    EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"key", L"out"}));
}

TEST(ToolOnWindows, WritesDevicesDirectlyAndRefusesPosixDescriptors) {
    const Folder folder;
    const Result nul = Tool({L"encrypt", L"--key-hex", L"00", L"-o", L"NUL"}, folder.path(), "x");
    EXPECT_EQ(nul.exitCode, 0u) << nul.err;
    // Neither a file called NUL nor a temporary file: a device cannot be replaced by a move, so it
    // is written straight.
    EXPECT_TRUE(folder.Entries().empty());
    const Result fdOut =
        Tool({L"encrypt", L"--key-hex", L"00", L"-o", L"/dev/fd/3"}, folder.path(), "x");
    EXPECT_EQ(fdOut.exitCode, 2u);
    EXPECT_TRUE(Contains(fdOut.err, "cannot write /dev/fd/3: Windows has no such device names"))
        << fdOut.err;
    const Result keyFd = Tool({L"encrypt", L"--key-fd", L"3"}, folder.path(), "x");
    EXPECT_EQ(keyFd.exitCode, 2u);
    EXPECT_TRUE(Contains(keyFd.err, "--key-fd 3: Windows hands a program no descriptors"))
        << keyFd.err;
    // Without a console there is no one to ask.
    const Result noKey = Tool({L"encrypt"}, folder.path(), "x");
    EXPECT_EQ(noKey.exitCode, 2u);
    // Start launches the tool detached from any console and no key option was given, so it has to
    // stop with this advice and not wait for an answer.
    EXPECT_EQ(noKey.err, "velmorantix: no key given and no terminal to ask on: use --key-file "
                         "FILE, --key-env VAR or --key-hex HEX\n");
}

TEST(ToolOnWindows, KeygenMakesNewFilesAndReplacesOnlyWithForce) {
    const Folder folder;
    const Result out = Tool({L"keygen"}, folder.path());
    EXPECT_EQ(out.exitCode, 0u) << out.err;
    // Raw key bytes with no line end: 16 by default and 8 with --single.
    EXPECT_EQ(out.out.size(), 16u);
    const Result single = Tool({L"keygen", L"--single"}, folder.path());
    EXPECT_EQ(single.out.size(), 8u);
    // Two runs must not give the same key; eight random bytes agree by chance once in 2^64.
    EXPECT_NE(out.out.substr(0, 8), single.out);
    ASSERT_EQ(Tool({L"keygen", L"-o", L"k"}, folder.path()).exitCode, 0u);
    const std::string first = ReadBytes(folder / L"k");
    EXPECT_EQ(first.size(), 16u);
    const Result again = Tool({L"keygen", L"-o", L"k"}, folder.path());
    EXPECT_EQ(again.exitCode, 2u);
    EXPECT_EQ(again.err, "velmorantix: k exists; give --force to replace it with a new key\n");
    // The refusal has to come before the file is touched, so the first key is still there to the
    // byte.
    EXPECT_EQ(ReadBytes(folder / L"k"), first);
    // --single is added so that the size proves the replacement: 16 bytes before, 8 after.
    ASSERT_EQ(Tool({L"keygen", L"-o", L"k", L"--force", L"--single"}, folder.path()).exitCode, 0u);
    EXPECT_EQ(ReadBytes(folder / L"k").size(), 8u);
    EXPECT_EQ(folder.Entries(), (std::set<std::wstring>{L"k"}));
    // POSIX descriptor names are refused, as the output of the other
    // commands refuses them.
    const Result device = Tool({L"keygen", L"-o", L"/dev/stdout"}, folder.path());
    EXPECT_EQ(device.exitCode, 2u);
    EXPECT_TRUE(Contains(device.err, "cannot write /dev/stdout: Windows has no such device names"))
        << device.err;
    // And the key works.
    const Result e = Tool({L"encrypt", L"--key-file", L"k", L"-a"}, folder.path(), "abc");
    EXPECT_EQ(e.exitCode, 0u) << e.err;
}

// The console is refused before a byte is written, as the Linux tool
// refuses a terminal (-o /dev/tty); other devices are written as the
// other commands write them.
TEST(ToolOnWindows, KeygenRefusesTheConsoleByNameAndWritesOtherDevices) {
    const Folder folder;
    // Several spellings of one device: either case, the output name, that name with the device
    // prefix, and CON with an extension, which Windows has traditionally taken for the device too.
    for (const wchar_t* console : {L"CON", L"con", L"CONOUT$", L"\\\\.\\CONOUT$", L"con.key"}) {
        SCOPED_TRACE(Utf8(console));
        // --force permits replacing a file and must not lift this refusal, so both ways have to
        // give the same answer.
        for (const bool force : {false, true}) {
            std::vector<std::wstring> args = {L"keygen", L"-o", console};
            if (force) {
                args.emplace_back(L"--force");
            }
            const Result r = Tool(args, folder.path());
            EXPECT_EQ(r.exitCode, 2u);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "velmorantix: refusing to write a key to a terminal, where it would "
                             "stay on the screen; use -o FILE, or send it to a pipe or a file\n");
        }
    }
    const Result nul = Tool({L"keygen", L"-o", L"NUL"}, folder.path());
    EXPECT_EQ(nul.exitCode, 0u) << nul.err;
    EXPECT_EQ(nul.err, "");
    // Holds for the console runs above as well: a file named con.key, for instance, would show up
    // here.
    EXPECT_TRUE(folder.Entries().empty());
}

// The SID in its usual text form, S-1-..., which can be compared and printed. The system allocates
// the text, so it is copied and then released with LocalFree.
std::string SidText(PSID sid) {
    char* text = nullptr;
    if (ConvertSidToStringSidA(sid, &text) == 0) {
        return "(unreadable)";
    }
    std::string shown(text);
    LocalFree(text);
    return shown;
}

// The account this test runs under, which the tool it starts runs under too. The texts in brackets
// stand for failures and never look like a SID.
std::string UserSid() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return "(no token)";
    }
    DWORD size = 0;
    // Called with no buffer, it fails but reports the size needed; the SID varies in length, so
    // there is no fixed size to use.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    std::string sid = "(no user)";
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0) {
        // The SID pointer leads into the same buffer, so it is turned into text while that buffer
        // still exists.
        sid = SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    }
    CloseHandle(token);
    return sid;
}

// Whom a file's access list lets in: the accounts of its allowing entries,
// but SYSTEM, which wine lets into every file.
std::set<std::string> LetInto(const fs::path& path) {
    // The size is asked for first here too, and a size of 0 means that the list could not be read.
    DWORD need = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<std::uint8_t> descriptor(need);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // A missing or null list lets everyone in, the opposite of an empty list, which lets no one
    // in. It therefore gets a text of its own, where an empty set would look like the strictest
    // case.
    if (need == 0 ||
        GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), need, &need) ==
            0 ||
        GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted) == 0 ||
        present == FALSE || list == nullptr) {
        return {"(anyone: no access list)"};
    }
    std::set<std::string> let;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        // Entries that deny are passed over: they let no one in.
        if (GetAce(list, i, &entry) != 0 &&
            static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            // SidStart is the first part of a SID stored within the entry itself, so its address
            // serves as the pointer to the whole SID.
            let.insert(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
        }
    }
    // The well-known SID of SYSTEM.
    let.erase("S-1-5-18");
    return let;
}

// What mode 0600 is on POSIX: a new key file, and the one --force puts in
// place of another, let the user alone in, whatever the folder would give
// a new file.
TEST(ToolOnWindows, KeygenFilesLetTheUserAloneIn) {
    const Folder folder;
    ASSERT_EQ(Tool({L"keygen", L"-o", L"new"}, folder.path()).exitCode, 0u);
    // Made by this process, with whatever access the folder hands down, so the next run shows that
    // --force does not carry the old file's list over to the new key.
    WriteBytes(folder / L"old", "an old key");
    ASSERT_EQ(Tool({L"keygen", L"--force", L"-o", L"old"}, folder.path()).exitCode, 0u);
    // Exactly one account: another one beside it fails the comparison, and so does a list without
    // the user.
    const std::set<std::string> alone = {UserSid()};
    EXPECT_EQ(LetInto(folder / L"new"), alone);
    EXPECT_EQ(LetInto(folder / L"old"), alone);
    // A file of the folder's making lets others in too, or nothing above
    // would show.
    WriteBytes(folder / L"plain", "anyone's");
    EXPECT_NE(LetInto(folder / L"plain"), alone);
}

// The help is Windows': its module's name, the options it takes, its exit
// status for Ctrl-C and its prompt's keys; /? asks for it, as --help does.
TEST(ToolOnWindows, HelpIsWrittenForWindowsAndSlashQuestionMarkAsksForIt) {
    const Result overview = Tool({L"--help"});
    ASSERT_EQ(overview.exitCode, 0u) << overview.err;
    const Result encrypt = Tool({L"encrypt", L"--help"});
    ASSERT_EQ(encrypt.exitCode, 0u) << encrypt.err;
    const Result keygen = Tool({L"keygen", L"--help"});
    // Joined, so that an expected word may stand in any of the three texts, while a word of the
    // other system must stand in none.
    const std::string all = overview.out + encrypt.out + keygen.out;
    for (const char* said :
         {"velmorantix.dll", "0xC000013A", "Ctrl-Z", "/?", "console", "PowerShell", "NUL"}) {
        EXPECT_TRUE(Contains(all, said)) << "the help does not say " << said;
    }
    for (const char* unsaid : {"libvelmorantix", ".so", "--key-fd", "128 + N", "signal", "Ctrl-D",
                               "mode 0600", "$VELMORANTIX_PLUGIN"}) {
        EXPECT_FALSE(Contains(all, unsaid)) << "the help says " << unsaid;
    }
    // Different ways of asking and the text each has to give. /? counts before the command, after
    // it and behind other options; pointers save copying the results.
    const std::pair<std::vector<std::wstring>, const Result*> asked[] = {
        {{L"/?"}, &overview},
        {{L"help"}, &overview},
        {{L"encrypt", L"/?"}, &encrypt},
        {{L"/?", L"encrypt"}, &encrypt},
        {{L"keygen", L"-o", L"k", L"/?"}, &keygen},
    };
    for (const auto& [args, expected] : asked) {
        // The last argument labels the failure.
        SCOPED_TRACE(Utf8(args.back()));
        const Result r = Tool(args);
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out, expected->out);
    }
    // No command: the overview, on standard error, and a usage error.
    const Result none = Tool(std::vector<std::wstring>{});
    // The vector is spelled out above because empty braces would fit both overloads of Tool.
    EXPECT_EQ(none.exitCode, 2u);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, overview.out);
}

TEST(ToolOnWindows, ShowsProgressAndFindsTheModuleBesideItselfInAUnicodeFolder) {
    const Folder folder;
    // 100000 bytes are 0.095 MiB, which rounds to the 0.1 in the expected line. The data goes to
    // NUL, so the progress text is the one thing to look at.
    const Result p = Tool({L"encrypt", L"--key-hex", L"00", L"--progress", L"-o", L"NUL"},
                          folder.path(), std::string(100000, 'p'));
    EXPECT_EQ(p.exitCode, 0u) << p.err;
    // The leading line feed demands that the final state stands on a line of its own.
    EXPECT_TRUE(Contains(p.err, "\nencrypting: 0.1 of 0.1 MiB (100%)\n")) << p.err;
    // Installed in a folder whose name the code page cannot hold.
    const fs::path home = folder / L"dossier-\u00e9-\u043a\u043b\u044e\u0447";
    fs::create_directories(home);
    fs::copy_file(kTool, home / L"velmorantix.exe");
    // The program and its module are copied together, so the tool has to work out its own folder,
    // with its Unicode name, to find the module.
    fs::copy_file(kTool.parent_path() / L"velmorantix.dll", home / L"velmorantix.dll");
    const std::wstring tool = (home / L"velmorantix.exe").wstring();
    std::wstring line = Quoted(tool) + L" info";
    const fs::path out = folder / L"info.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // One handle serves both output streams, so an error message ends up in the same text that the
    // failing checks print.
    HANDLE outHandle = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outHandle;
    startup.hStdError = outHandle;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, 60000);
    // Starts at 1 so that an exit code that could not be read does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outHandle);
    const std::string info = ReadBytes(out);
    EXPECT_EQ(code, 0u) << info;
    EXPECT_TRUE(Contains(info, "name:       Velmorantix\n")) << info;
    // The path has to name the copy in this folder, in UTF-8, so a module found elsewhere would
    // fail the check.
    EXPECT_TRUE(Contains(info, Utf8((home / L"velmorantix.dll").wstring()) + "\n")) << info;
}

// A file planted where it does not belong, removed when the object goes with
// the folders made for it.
class Planted {
public:
    // Copies the file in and notes which folders had to be made for it, so that the destructor can
    // take away just those.
    Planted(const fs::path& file, const fs::path& from) : file_(file) {
        for (fs::path folder = file.parent_path(); !fs::exists(folder);
             folder = folder.parent_path()) {
            made_.push_back(folder);
        }
        fs::create_directories(file.parent_path());
        fs::copy_file(from, file, fs::copy_options::overwrite_existing);
    }
    // The overloads with an error code are used because an exception leaving a destructor would
    // end the program.
    ~Planted() {
        std::error_code ignored;
        fs::remove(file_, ignored);
        // In the order noted, so each folder is empty by its turn. fs::remove does not take a
        // folder that still holds something, so one that others have begun to use stays.
        for (const fs::path& folder : made_) {
            fs::remove(folder, ignored);
        }
    }
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;

private:
    fs::path file_;
    // The deepest folder first; the destructor relies on this order.
    std::vector<fs::path> made_;
};

// The module is looked for beside the program and beside the host DLL, and
// where the caller's path says: not in a library folder above the program's,
// nor under the Linux install prefix, the current folder or PATH.
TEST(ToolOnWindows, LooksForTheModuleOnlyBesideTheProgramAndTheHostDll) {
    const fs::path module = kTool.parent_path() / L"velmorantix.dll";
    // At the root of C:, where a standard user may make folders, so that
    // its ..\lib is C:\lib.
    std::random_device random;
    const fs::path lonely = L"C:\\velmorantix-lonely-" + std::to_wstring(random());
    // Set up before the folder is made, so that the tree goes even if one of the copies below
    // throws or an assertion ends the test.
    struct Removed {
        fs::path path;
        ~Removed() { RemoveTree(path); }
    } removed{lonely};
    fs::create_directories(lonely);
    // The program, the C host and the host DLL, but not yet the module: the first runs have to
    // fail although copies of it lie in four other places.
    fs::copy_file(kTool, lonely / L"velmorantix.exe");
    fs::copy_file(kCHost, lonely / L"host.exe");
    fs::copy_file(kHostDll, lonely / L"velmorantix-host.dll");
    // The first of four decoys, each a working module: the library folder next to the program's,
    // the Linux prefix, the working folder and a folder on PATH. Loading any of them would make
    // the runs below succeed.
    const Planted inLib(L"C:\\lib\\velmorantix.dll", module);
    const Planted inPrefix(L"C:\\usr\\local\\lib\\velmorantix.dll", module);
    const Folder working;
    const Planted inWorking(working / L"velmorantix.dll", module);
    const Folder onPath;
    const Planted inPath(onPath / L"velmorantix.dll", module);
    // The decoy's folder comes first, so a search along PATH would meet it at once; the rest of
    // PATH is kept for the programs' other needs.
    const std::wstring path = onPath.path().wstring() + L";" + Variable(L"PATH").value_or(L"");

    // Each run starts in the folder with the decoy. VELMORANTIX_PLUGIN is emptied so that a value
    // set where the tests run cannot point the tool at a module.
    const auto run = [&](const fs::path& program, std::vector<std::wstring> args,
                         const std::wstring& searchPath) {
        const ToolRun r{std::move(args),
                        {},
                        working.path(),
                        {{L"PATH", searchPath}, {L"VELMORANTIX_PLUGIN", L""}}};
        return Tool(r, program);
    };
    const std::string besideProgram = Utf8((lonely / L"velmorantix.dll").wstring());
    const Result tool = run(lonely / L"velmorantix.exe", {L"info"}, path);
    EXPECT_EQ(tool.exitCode, 2u) << tool.out;
    // Compared whole, so the message also proves that this was the one place searched.
    EXPECT_EQ(tool.err, "velmorantix: cannot find the installed module velmorantix.dll: looked "
                        "for " +
                            besideProgram + "; give --plugin PATH or set VELMORANTIX_PLUGIN\n");
    const Result installed = run(lonely / L"host.exe", {}, path);
    EXPECT_EQ(installed.exitCode, 1u);
    // The host DLL lies in the program's folder here, so both places to look are the same and the
    // path is named once.
    EXPECT_EQ(installed.out, "error cannot find the installed module velmorantix.dll: looked for " +
                                 besideProgram + "\n");
    // A bare name: not from the current folder or PATH either.
    const Result bare = run(lonely / L"host.exe", {L"velmorantix.dll"}, path);
    EXPECT_EQ(bare.exitCode, 1u) << bare.out;
    // The beginning alone is compared, as the system's own reason follows.
    EXPECT_TRUE(Contains(bare.out, "error cannot load velmorantix.dll: ")) << bare.out;
    // Unless the caller's path says so.
    const Result dotted = run(lonely / L"host.exe", {L".\\velmorantix.dll"}, path);
    EXPECT_EQ(dotted.out, "loaded " + Utf8((working / L"velmorantix.dll").wstring()) + "\n");

    // Beside the host DLL, which the program found on PATH.
    const Folder hostHome;
    // The host DLL and the module share a folder that the program is not in, which separates the
    // two places that coincided above.
    fs::copy_file(kHostDll, hostHome / L"velmorantix-host.dll");
    fs::copy_file(module, hostHome / L"velmorantix.dll");
    const Folder programHome;
    fs::copy_file(kCHost, programHome / L"host.exe");
    // hostHome goes to the front of PATH, where the system finds velmorantix-host.dll for the
    // program. The module has to come from that DLL's folder and not from the decoy further along
    // PATH.
    const Result besideDll =
        run(programHome / L"host.exe", {}, hostHome.path().wstring() + L";" + path);
    EXPECT_EQ(besideDll.out, "loaded " + Utf8((hostHome / L"velmorantix.dll").wstring()) + "\n");

    // Beside the program: the tool, the host and a bare name find it there.
    fs::copy_file(module, lonely / L"velmorantix.dll");
    // The decoys are still in place, so this also shows that the copy beside the program is the
    // one taken.
    const Result found = run(lonely / L"velmorantix.exe", {L"info"}, path);
    EXPECT_EQ(found.exitCode, 0u) << found.err;
    EXPECT_TRUE(Contains(found.out, "module:     " + besideProgram + "\n")) << found.out;
    // The empty name stands for no argument at all, which makes the host ask for the installed
    // module; the second asks for it by its bare name, refused earlier when no copy lay here.
    for (const std::wstring& named : {std::wstring(), std::wstring(L"velmorantix.dll")}) {
        std::vector<std::wstring> args;
        if (!named.empty()) {
            args.push_back(named);
        }
        const Result r = run(lonely / L"host.exe", args, path);
        EXPECT_EQ(r.out, "loaded " + besideProgram + "\n") << Utf8(named);
    }
}

} // namespace
} // namespace velmorantix::testing
