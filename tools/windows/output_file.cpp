#include "tools/output_file.hpp"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <string_view>

#include "tools/cli_error.hpp"
#include "tools/file_identity.hpp"
#include "tools/standard_streams.hpp"
#include "tools/windows/handle.hpp"
#include "tools/windows/random.hpp"
#include "tools/windows/text.hpp"

namespace velmorantix::cli {

namespace {

// The DOS device names, which name the device in every folder and with any
// extension ("nul.txt" too).
bool IsDeviceName(const std::wstring& path) {
    if (path.starts_with(L"\\\\.\\") || path.starts_with(L"//./")) {
        return true;
    }
    const auto slash = path.find_last_of(L"\\/:");
    std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    std::transform(base.begin(), base.end(), base.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
           base[3] >= L'1' && base[3] <= L'9';
}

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

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// The output would take the key's place.
void RefuseTheKeyFile(HANDLE file) {
    const std::optional<KeyFile>& key = KeyFileRead();
    if (key && IdentityOf(file) == key->identity) {
        throw IoError(key->shown + ": key file is output file");
    }
}

} // namespace

OutputFile::OutputFile(const std::optional<std::string>& path, const InputFile& input) {
    if (!path || *path == "-") {
        if (WasClosedAtStart(1)) {
            throw IoError("cannot write standard output: it is closed");
        }
        handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
        RefuseToWriteInto(input);
        return;
    }
    name_ = *path;
    try {
        Open(*path, input);
    } catch (...) {
        Discard();
        throw;
    }
}

void OutputFile::Open(const std::string& path, const InputFile& input) {
    if (path.starts_with("/dev/") || path.starts_with("/proc/")) {
        throw UsageError("cannot write " + Shown(path) +
                         ": Windows has no such device names; use -o - for standard output, or "
                         "NUL to discard the output");
    }
    std::wstring wide = FilePath(path);
    if (IsDeviceName(wide)) {
        OpenDirectly(wide, input);
        return;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw IoError("cannot write " + Shown(path) + ": it is a directory");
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
            Fail(GetLastError());
        }
        if (GetFileType(probe.get()) != FILE_TYPE_DISK) {
            probe.Close();
            OpenDirectly(wide, input);
            return;
        }
        RefuseTheKeyFile(probe.get());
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
    OpenTemporary(wide);
    replaces_ = true;
}

void OutputFile::OpenDirectly(const std::wstring& path, const InputFile& input) {
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        handle_ = nullptr;
        Fail(GetLastError());
    }
    ownsHandle_ = true;
    RefuseToWriteInto(input);
}

void OutputFile::RefuseToWriteInto(const InputFile& input) const {
    RefuseTheKeyFile(handle_);
    BY_HANDLE_FILE_INFORMATION out{};
    BY_HANDLE_FILE_INFORMATION in{};
    if (GetFileType(handle_) != FILE_TYPE_DISK || GetFileType(input.handle()) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle_, &out) == 0 ||
        GetFileInformationByHandle(input.handle(), &in) == 0 ||
        out.dwVolumeSerialNumber != in.dwVolumeSerialNumber ||
        out.nFileIndexHigh != in.nFileIndexHigh || out.nFileIndexLow != in.nFileIndexLow) {
        return;
    }
    // As cat does: with nothing left to read, no output can come back as
    // input.
    LARGE_INTEGER at{};
    const LARGE_INTEGER none{};
    const auto size = (static_cast<std::uint64_t>(in.nFileSizeHigh) << 32) | in.nFileSizeLow;
    if (SetFilePointerEx(input.handle(), none, &at, FILE_CURRENT) != 0 &&
        static_cast<std::uint64_t>(at.QuadPart) >= size) {
        return;
    }
    throw IoError(Shown(input.name()) + ": input file is output file");
}

void OutputFile::OpenTemporary(const std::wstring& target) {
    target_ = target;
    const std::wstring folder = FolderPart(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = folder + TemporaryName();
        // Shared for deletion, so that the move at Commit can take it while
        // it is open.
        handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) {
            ownsHandle_ = true;
            temporary_ = std::move(name);
            // Gone with the last handle, however the process ends, until
            // Commit unmarks it.
            if (!MarkForDeletion(handle_, true)) {
                Fail(GetLastError());
            }
            marked_ = true;
            return;
        }
        handle_ = nullptr;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            Fail(error);
        }
    }
    Fail(ERROR_FILE_EXISTS);
}

void OutputFile::Discard() noexcept {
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

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Fail(unsigned long error) const {
    throw IoError("cannot write " + (name_ ? Shown(*name_) : std::string("standard output")) +
                  ": " + ErrorText(error));
}

bool OutputFile::IsTerminal() const {
    return IsConsole(handle_);
}

void OutputFile::Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const DWORD chunk = n > (1U << 30) ? (1U << 30) : static_cast<DWORD>(n);
        DWORD written = 0;
        if (WriteFile(handle_, p, chunk, &written, nullptr) == 0) {
            Fail(GetLastError());
        }
        p += written;
        n -= written;
    }
}

void OutputFile::Commit() {
    if (!name_) {
        return;
    }
    if (!replaces_) {
        committed_ = true;
        HANDLE handle = handle_;
        handle_ = nullptr;
        ownsHandle_ = false;
        if (CloseHandle(handle) == 0) {
            Fail(GetLastError());
        }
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
    if (MoveFileExW(temporary_.c_str(), target_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        const DWORD error = GetLastError();
        // Marked again, it goes with the handle below.
        marked_ = MarkForDeletion(handle_, true);
        Fail(error);
    }
    committed_ = true;
    HANDLE handle = handle_;
    handle_ = nullptr;
    ownsHandle_ = false;
    temporary_.clear();
    // The data was flushed before the move: a failed close loses nothing.
    CloseHandle(handle);
}

} // namespace velmorantix::cli
