#include <atomic>
#include <string>

#include "tools/cli_error.hpp"
#include "tools/key_input.hpp"
#include "tools/windows/file_identity.hpp"
#include "tools/windows/handle.hpp"
#include "tools/windows/text.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

// UTF-16 key text as the UTF-8 bytes the Linux tool would get, wiped as it
// goes.
void PushUtf8(std::wstring_view text, SecretBytes& key) {
    if (text.empty()) {
        return;
    }
    std::string bytes = Narrow(text);
    for (const char c : bytes) {
        key.Push(static_cast<std::uint8_t>(c));
    }
    host::Wipe(bytes.data(), bytes.size());
}

// The console's input mode as the prompt found it, put back on every way
// out: return, exception, and Ctrl-C, Ctrl-Break or the console closing,
// whose handler runs in a thread of its own while the read waits.
HANDLE promptInput = INVALID_HANDLE_VALUE;
DWORD promptSavedMode = 0;
std::atomic<bool> promptQuiet{false};

BOOL WINAPI RestoreConsoleMode(DWORD event) {
    if (promptQuiet.exchange(false)) {
        SetConsoleMode(promptInput, promptSavedMode);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // Ends the run as the system's own handler would, with its status,
        // whatever the read in the main thread does meanwhile.
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    // Closing or logging off: the system ends the process next.
    return FALSE;
}

class QuietConsole {
public:
    explicit QuietConsole(HANDLE input) {
        if (GetConsoleMode(input, &promptSavedMode) == 0) {
            return;
        }
        promptInput = input;
        SetConsoleCtrlHandler(RestoreConsoleMode, TRUE);
        promptQuiet = true;
        const DWORD quiet = (promptSavedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                            ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
        SetConsoleMode(input, quiet);
        active_ = true;
    }
    ~QuietConsole() {
        if (!active_) {
            return;
        }
        if (promptQuiet.exchange(false)) {
            SetConsoleMode(promptInput, promptSavedMode);
        }
        SetConsoleCtrlHandler(RestoreConsoleMode, FALSE);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    bool active_ = false;
};

class Console final : public KeyTerminal {
public:
    Console(Handle input, Handle output) : input_(std::move(input)), output_(std::move(output)) {}

    // The end of input (Ctrl-Z, or a console that closes) is no key: the
    // run stops there rather than ask again.
    void ReadLineQuietly(const char* prompt, SecretBytes& key) override {
        const QuietConsole quiet(input_.get());
        Say(Widen(prompt));
        std::wstring line;
        wchar_t c = 0;
        bool ended = false;
        DWORD error = 0;
        for (;;) {
            DWORD got = 0;
            if (ReadConsoleW(input_.get(), &c, 1, &got, nullptr) == 0) {
                error = GetLastError();
                ended = true;
                break;
            }
            if (got == 0 || c == 0x1A) {
                ended = true;
                break;
            }
            if (c == L'\n') {
                break;
            }
            if (c != L'\r') {
                line.push_back(c);
            }
        }
        c = 0;
        // Enter was not echoed either: the next text starts a line of its own.
        Say(L"\r\n");
        if (ended) {
            host::Wipe(line.data(), line.size() * sizeof(wchar_t));
            key.Wipe();
            if (error != 0 && error != ERROR_OPERATION_ABORTED) {
                throw IoError("cannot read the key from the terminal: " + ErrorText(error));
            }
            throw UsageError("no key typed: the input ended at the prompt");
        }
        PushUtf8(line, key);
        host::Wipe(line.data(), line.size() * sizeof(wchar_t));
    }

private:
    void Say(const std::wstring& text) {
        DWORD written = 0;
        // A courtesy; reading the key still works.
        (void)WriteConsoleW(output_.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                            nullptr);
    }

    Handle input_;
    Handle output_;
};

} // namespace

void ForbidCoreDumps() {
    // Windows writes no core file of its own; a crash report is the
    // system's (Windows Error Reporting), asked for by its settings.
}

std::optional<FileIdentity> ReadKeyFileBytes(const std::string& path, const std::string& source,
                                             SecretBytes& key) {
    const std::wstring wide = FilePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw IoError("cannot read the key from " + source + ": Is a directory");
    }
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        throw IoError("cannot read " + source + ": " + ErrorText(GetLastError()));
    }
    // To its end, or until it is longer than any key, so that an endless
    // source cannot keep the tool waiting.
    std::uint8_t chunk[64];
    while (key.size() <= kMaxKeyLength) {
        DWORD n = 0;
        if (ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr) == 0) {
            const DWORD error = GetLastError();
            host::Wipe(chunk, sizeof chunk);
            throw IoError("cannot read the key from " + source + ": " + ErrorText(error));
        }
        if (n == 0) {
            break;
        }
        for (DWORD i = 0; i < n; ++i) {
            key.Push(chunk[i]);
        }
    }
    host::Wipe(chunk, sizeof chunk);
    return IdentityOf(file.get());
}

std::optional<FileIdentity> ReadKeyDescriptorBytes(int fd, const std::string& /*source*/,
                                                   SecretBytes& /*key*/) {
    throw UsageError("--key-fd " + std::to_string(fd) +
                     ": Windows hands a program no descriptors to read; use --key-file FILE, "
                     "--key-env VAR or --key-hex HEX");
}

bool ReadKeyEnvironmentBytes(const std::string& name, SecretBytes& key) {
    const std::wstring wide = Widen(name);
    // Room for any key and more, so that a longer value is known as such.
    std::wstring value(256, L'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return false;
    }
    if (n >= value.size()) {
        // Too long for any key: its first part tells the caller so.
        value.resize(n);
        n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        n = n < value.size() ? n : 0;
    }
    PushUtf8(std::wstring_view(value.data(), n), key);
    host::Wipe(value.data(), value.size() * sizeof(wchar_t));
    return true;
}

std::unique_ptr<KeyTerminal> OpenKeyTerminal() {
    Handle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr));
    Handle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
    DWORD mode = 0;
    if (!input.valid() || !output.valid() || GetConsoleMode(input.get(), &mode) == 0) {
        return nullptr;
    }
    return std::make_unique<Console>(std::move(input), std::move(output));
}

} // namespace velmorantix::cli
