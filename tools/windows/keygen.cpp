#include "tools/keygen.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/standard_streams.hpp"
#include "tools/windows/handle.hpp"
#include "tools/windows/random.hpp"
#include "tools/windows/text.hpp"
#include "velmorantix/wipe.hpp"
// After windows.h, which they need.
#include <sddl.h>

namespace velmorantix::cli {

namespace {

constexpr std::size_t kTripleKeyLength = 16;
constexpr std::size_t kSingleKeyLength = 8;

// The key, wiped on every way out.
class FreshKey {
public:
    explicit FreshKey(std::size_t length) : length_(length) { SystemRandomBytes(bytes_, length_); }
    ~FreshKey() { host::Wipe(bytes_, sizeof bytes_); }
    FreshKey(const FreshKey&) = delete;
    FreshKey& operator=(const FreshKey&) = delete;

    const std::uint8_t* data() const { return bytes_; }
    DWORD size() const { return static_cast<DWORD>(length_); }

private:
    std::uint8_t bytes_[kTripleKeyLength] = {};
    std::size_t length_;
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

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

void WriteAll(HANDLE handle, const FreshKey& key, const std::string& where) {
    DWORD written = 0;
    if (WriteFile(handle, key.data(), key.size(), &written, nullptr) == 0 ||
        written != key.size()) {
        throw IoError("cannot write " + where + ": " + ErrorText(GetLastError()));
    }
}

bool AlreadyThere(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Creates the file, owner-only, writes the key and closes it; until it is
// whole it is marked for deletion, so that the system removes it on any
// failure or however the process ends. False, making nothing, where a
// temporary's name is taken.
bool CreateWithKey(const std::wstring& path, const std::string& shown, bool temporary,
                   const FreshKey& key) {
    OwnerOnly owner;
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, owner.get(),
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (AlreadyThere(error) && temporary) {
            return false;
        }
        if (AlreadyThere(error)) {
            throw UsageError(shown + " exists; give --force to replace it with a new key");
        }
        throw IoError(std::string("cannot create ") + (temporary ? "a file beside " : "") + shown +
                      ": " + ErrorText(error));
    }
    // Where the file system cannot mark it, it is removed on the way out
    // of a failure instead (the name is the tool's: it made the file).
    const bool marked = MarkForDeletion(file.get(), true);
    try {
        WriteAll(file.get(), key, shown);
        if (FlushFileBuffers(file.get()) == 0 || (marked && !MarkForDeletion(file.get(), false))) {
            throw IoError("cannot write " + shown + ": " + ErrorText(GetLastError()));
        }
    } catch (...) {
        if (marked) {
            MarkForDeletion(file.get(), true);
        }
        file.Close();
        DeleteFileW(path.c_str());
        throw;
    }
    if (!file.Close()) {
        const DWORD error = GetLastError();
        DeleteFileW(path.c_str());
        throw IoError("cannot write " + shown + ": " + ErrorText(error));
    }
    return true;
}

// Hard to guess, so that others sharing the folder cannot take it first.
std::wstring TemporaryName() {
    std::uint8_t bits[10];
    SystemRandomBytes(bits, sizeof bits);
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring name = L".velmorantix-key-";
    for (const std::uint8_t b : bits) {
        name += letters[b % 36];
    }
    return name;
}

std::wstring FolderPart(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        return path.substr(0, slash + 1);
    }
    return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : std::wstring();
}

// The new key goes to a file of its own beside the old one, owner-only from
// the start, and is moved over it: a reader sees the old key or the whole
// new one, never a mix.
void ReplaceFile(const std::string& path, const FreshKey& key) {
    const std::string shown = Shown(path);
    const std::wstring wide = FilePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        throw UsageError("refusing to replace " + shown +
                         ", which is not a regular file (a symbolic link, a device or a "
                         "folder); name the file itself");
    }
    std::wstring temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = FolderPart(wide) + TemporaryName();
        if (CreateWithKey(temporary, shown, true, key)) {
            break;
        }
        if (attempt == 100) {
            throw IoError("cannot create a file beside " + shown + ": " +
                          ErrorText(ERROR_FILE_EXISTS));
        }
    }
    if (MoveFileExW(temporary.c_str(), wide.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        throw IoError("cannot replace " + shown + ": " + ErrorText(error));
    }
}

void WriteStandardOutput(const FreshKey& key) {
    if (WasClosedAtStart(1)) {
        throw IoError("cannot write standard output: it is closed");
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) != 0) {
        throw UsageError("refusing to write a key to a terminal, where it would stay on the "
                         "screen; use -o FILE, or send it to a pipe or a file");
    }
    WriteAll(out, key, "standard output");
}

} // namespace

int RunKeygen(const Options& o) {
    const FreshKey key(o.single ? kSingleKeyLength : kTripleKeyLength);
    if (!o.output || *o.output == "-") {
        WriteStandardOutput(key);
    } else if (o.output->starts_with("/dev/") || o.output->starts_with("/proc/")) {
        throw UsageError("cannot write " + Shown(*o.output) +
                         ": Windows has no such device names; use -o - for standard output");
    } else if (o.force) {
        ReplaceFile(*o.output, key);
    } else {
        CreateWithKey(FilePath(*o.output), Shown(*o.output), false, key);
    }
    return kExitOk;
}

} // namespace velmorantix::cli
