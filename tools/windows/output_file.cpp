#include "tools/output_system.hpp"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/random.hpp"
#include "tools/windows/device_name.hpp"
#include "tools/windows/file_identity.hpp"
#include "tools/windows/handle.hpp"
#include "tools/windows/text.hpp"
// After windows.h, which it needs.
#include <sddl.h>

namespace velmorantix::cli {

namespace {

// The folder part of a path, with its separator ("" for a bare name,
// "C:" for a name on a drive's current folder).
std::wstring FolderPart(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        return path.substr(0, slash + 1);
    }
    if (path.size() >= 2 && path[1] == L':') {
        return path.substr(0, 2);
    }
    return {};
}

// Hard to guess, so that others sharing the folder cannot take the name
// first.
std::wstring TemporaryName() {
    std::uint8_t bits[10];
    SystemRandomBytes(bits, sizeof bits);
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring name = L".velmorantix-";
    for (const std::uint8_t b : bits) {
        name += letters[b % 36];
    }
    return name;
}

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The file a console event removes before the process ends: set only
// while a RemovedOnInterrupt exists, read by the handler's own thread.
std::atomic<const wchar_t*> removedOnInterrupt{nullptr};

BOOL WINAPI RemovePendingFile(DWORD /*event*/) {
    if (const wchar_t* name = removedOnInterrupt.exchange(nullptr)) {
        // Moved already, the name is gone and nothing is removed.
        DeleteFileW(name);
    }
    return FALSE; // the event's own handling (the end) follows
}

class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(const std::wstring& name) {
        removedOnInterrupt = name.c_str();
        SetConsoleCtrlHandler(RemovePendingFile, TRUE);
    }
    ~RemovedOnInterrupt() {
        removedOnInterrupt = nullptr;
        SetConsoleCtrlHandler(RemovePendingFile, FALSE);
    }
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;
};

// Only the user who makes the file may open it (what mode 0600 is on
// POSIX): a protected access list for the user's own account, not the
// folder's inherited one.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            return;
        }
        wchar_t* sid = nullptr;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<std::uint8_t> user(size);
        if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid) !=
                0) {
            const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
            LocalFree(sid);
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor_, nullptr) != 0) {
                attributes_.nLength = sizeof attributes_;
                attributes_.lpSecurityDescriptor = descriptor_;
                attributes_.bInheritHandle = FALSE;
            }
        }
        CloseHandle(token);
    }
    ~OwnerOnly() { LocalFree(descriptor_); }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

bool AlreadyThere(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// POSIX descriptor names, which Windows has no use for; what else to give
// is `instead`.
void RefusePosixDeviceNames(const std::string& path, const char* instead) {
    if (path.starts_with("/dev/") || path.starts_with("/proc/")) {
        throw UsageError("cannot write " + Shown(path) + ": Windows has no such device names; " +
                         instead);
    }
}

class WindowsOutput final : public OutputFile::System {
public:
    // Standard output.
    explicit WindowsOutput(HANDLE handle) : shown_("standard output"), handle_(handle) {}
    explicit WindowsOutput(const std::string& path)
        : path_(path), shown_(Shown(path)), named_(true) {}
    ~WindowsOutput() override { Discard(); }
    WindowsOutput(const WindowsOutput&) = delete;
    WindowsOutput& operator=(const WindowsOutput&) = delete;

    void Open(InputFile& input);
    void OpenForKey(bool replace);

    bool IsTerminal() const override { return IsConsole(handle_); }
    bool ReplacesAFile() const override { return replaces_; }
    void Write(const std::uint8_t* data, std::size_t n) override;
    void Commit() override;

private:
    void OpenDirectly(const std::wstring& path);
    void OpenTemporary(const std::wstring& target, SECURITY_ATTRIBUTES* security);
    void CreateForKey(const std::wstring& path, SECURITY_ATTRIBUTES* security);
    void Discard() noexcept;
    [[noreturn]] void Fail(DWORD error) const;
    [[noreturn]] void FailTo(const char* doing, DWORD error) const;
    [[noreturn]] void FailToReplace(DWORD error) const;
    [[noreturn]] void FailHeldOpen() const;

    std::string path_;                 // as the user gave it
    std::string shown_;                // as messages name it
    bool named_ = false;               // not standard output
    bool forKey_ = false;              // a KeyOutput
    InputFile* closedFirst_ = nullptr; // the input, where it is the target
    HANDLE handle_ = nullptr;
    bool ownsHandle_ = false;
    std::wstring target_;    // the file to replace
    std::wstring temporary_; // the file beside it that replaces it, or a new key file
    DWORD attributes_ = 0;   // the target's, for the file that replaces it
    bool marked_ = false;    // the temporary is marked for deletion
    bool created_ = false;   // the temporary is the target itself, made new
    bool replaces_ = false;
    bool committed_ = false;
};

void WindowsOutput::Open(InputFile& input) {
    RefusePosixDeviceNames(path_, "use -o - for standard output, or NUL to discard the output");
    std::wstring wide = FilePath(path_);
    if (IsDeviceName(wide)) {
        OpenDirectly(wide);
        RefuseToWriteInto(IdentityOf(handle_), input);
        return;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw IoError("cannot write " + shown_ + ": it is a directory");
    }
    if (exists) {
        // A file the user may not write (marked read-only, or refused by
        // its permissions, or held by another program) is not replaced
        // behind their back.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            Fail(ERROR_ACCESS_DENIED);
        }
        Handle probe(CreateFileW(wide.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.valid()) {
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION) {
                FailHeldOpen();
            }
            Fail(error);
        }
        if (GetFileType(probe.get()) != FILE_TYPE_DISK) {
            probe.Close();
            OpenDirectly(wide);
            RefuseToWriteInto(IdentityOf(handle_), input);
            return;
        }
        const std::optional<FileIdentity> target = IdentityOf(probe.get());
        RefuseTheKeyFile(target);
        // The input too may be replaced, once it is read: as on POSIX.
        if (target && target == input.identity()) {
            closedFirst_ = &input;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A symbolic link stays; the file it leads to is replaced.
            std::wstring final(MAX_PATH, L'\0');
            for (;;) {
                const DWORD n = GetFinalPathNameByHandleW(probe.get(), final.data(),
                                                          static_cast<DWORD>(final.size()), 0);
                if (n == 0) {
                    Fail(GetLastError());
                }
                if (n < final.size()) {
                    final.resize(n);
                    break;
                }
                final.resize(n);
            }
            wide = final;
        }
        attributes_ = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    OpenTemporary(wide, nullptr);
    replaces_ = true;
}

void WindowsOutput::OpenForKey(bool replace) {
    forKey_ = true;
    RefusePosixDeviceNames(path_, "use -o - for standard output");
    const std::wstring wide = FilePath(path_);
    if (IsDeviceName(wide)) {
        // Before a byte is written: a handle opened for writing alone
        // cannot be asked whether it is the console.
        if (IsConsoleName(wide)) {
            RefuseTheTerminal();
        }
        OpenDirectly(wide);
        return;
    }
    OwnerOnly owner;
    if (!replace) {
        CreateForKey(wide, owner.get());
        return;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        RefuseToReplaceOtherThanAFile(shown_);
    }
    OpenTemporary(wide, owner.get());
    replaces_ = true;
}

void WindowsOutput::OpenDirectly(const std::wstring& path) {
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        Fail(GetLastError());
    }
    ownsHandle_ = true;
}

void WindowsOutput::OpenTemporary(const std::wstring& target, SECURITY_ATTRIBUTES* security) {
    target_ = target;
    const std::wstring folder = FolderPart(target);
    const char* doing = forKey_ ? "create a file beside" : "write";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = folder + TemporaryName();
        // Shared for deletion, so that the move at Commit can take it while
        // it is open.
        handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            ownsHandle_ = true;
            temporary_ = std::move(name);
            // Gone with the last handle, however the process ends, until
            // Commit unmarks it.
            if (!MarkForDeletion(handle_, true)) {
                FailTo(doing, GetLastError());
            }
            marked_ = true;
            return;
        }
        handle_ = nullptr;
        const DWORD error = GetLastError();
        if (!AlreadyThere(error)) {
            FailTo(doing, error);
        }
    }
    FailTo(doing, ERROR_FILE_EXISTS);
}

// Made by its own name, marked for deletion until it is whole, so that the
// system removes it on any failure or however the process ends.
void WindowsOutput::CreateForKey(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, security,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        const DWORD error = GetLastError();
        if (AlreadyThere(error)) {
            RefuseAnExistingFile(shown_);
        }
        FailTo("create", error);
    }
    ownsHandle_ = true;
    temporary_ = path;
    created_ = true;
    // Where the file system cannot mark it, Discard removes it by name
    // instead (the name is the tool's: it made the file).
    marked_ = MarkForDeletion(handle_, true);
}

void WindowsOutput::Discard() noexcept {
    if (ownsHandle_ && handle_ != nullptr) {
        CloseHandle(handle_);
    }
    // Marked, it went with the handle; otherwise it is removed here.
    if (!committed_ && !temporary_.empty() && !marked_) {
        DeleteFileW(temporary_.c_str());
    }
    handle_ = nullptr;
    ownsHandle_ = false;
    temporary_.clear();
}

void WindowsOutput::Fail(DWORD error) const {
    FailTo("write", error);
}

void WindowsOutput::FailTo(const char* doing, DWORD error) const {
    throw IoError(std::string("cannot ") + doing + " " + shown_ + ": " + ErrorText(error));
}

// The move fails as "access denied" where another program has the target
// open, even one that shares it for deletion; the user was able to write
// it when the run began, so the message says which it is.
void WindowsOutput::FailToReplace(DWORD error) const {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        Handle alone(CreateFileW(target_.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!alone.valid() && GetLastError() == ERROR_SHARING_VIOLATION) {
            FailHeldOpen();
        }
    }
    FailTo(forKey_ ? "replace" : "write", error);
}

void WindowsOutput::FailHeldOpen() const {
    throw IoError("cannot write " + shown_ +
                  ": another program has it open (Windows replaces no open file); it is left "
                  "as it was");
}

void WindowsOutput::Write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const DWORD chunk = n > (1U << 30) ? (1U << 30) : static_cast<DWORD>(n);
        DWORD written = 0;
        if (WriteFile(handle_, data, chunk, &written, nullptr) == 0) {
            Fail(GetLastError());
        }
        data += written;
        n -= written;
    }
}

void WindowsOutput::Commit() {
    if (!named_) {
        return;
    }
    if (created_) {
        if (FlushFileBuffers(handle_) == 0 || (marked_ && !MarkForDeletion(handle_, false))) {
            Fail(GetLastError());
        }
        marked_ = false;
    }
    if (!replaces_) {
        HANDLE handle = handle_;
        handle_ = nullptr;
        ownsHandle_ = false;
        if (CloseHandle(handle) == 0) {
            // A new key file goes with its name (Discard).
            Fail(GetLastError());
        }
        committed_ = true;
        return;
    }
    if (FlushFileBuffers(handle_) == 0) {
        Fail(GetLastError());
    }
    if (attributes_ != 0) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) != 0) {
            basic.FileAttributes = attributes_;
            (void)SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic);
        }
    }
    // Unmarked, or the move would take a file that is going; for the few
    // moments until it has moved, Ctrl-C, Ctrl-Break or closing the console
    // removes it by name instead.
    const RemovedOnInterrupt interrupt(temporary_);
    if (!MarkForDeletion(handle_, false)) {
        Fail(GetLastError());
    }
    marked_ = false;
    if (closedFirst_ != nullptr) {
        closedFirst_->Close();
    }
    if (MoveFileExW(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD error = GetLastError();
        // Marked again, it goes with the handle below.
        marked_ = MarkForDeletion(handle_, true);
        FailToReplace(error);
    }
    committed_ = true;
    HANDLE handle = handle_;
    handle_ = nullptr;
    ownsHandle_ = false;
    temporary_.clear();
    // The data was flushed before the move: a failed close loses nothing.
    CloseHandle(handle);
}

} // namespace

std::unique_ptr<OutputFile::System> OpenStandardOutput(const InputFile* input) {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (input != nullptr) {
        RefuseToWriteInto(IdentityOf(handle), *input);
    }
    return std::make_unique<WindowsOutput>(handle);
}

std::unique_ptr<OutputFile::System> OpenOutputFile(const std::string& path, InputFile& input) {
    auto output = std::make_unique<WindowsOutput>(path);
    output->Open(input);
    return output;
}

std::unique_ptr<OutputFile::System> OpenKeyOutput(const std::string& path, bool replace) {
    auto output = std::make_unique<WindowsOutput>(path);
    output->OpenForKey(replace);
    return output;
}

} // namespace velmorantix::cli
