#include "tools/input_file.hpp"

#include <mutex>

#include "tools/cli_error.hpp"
#include "tools/windows/file_identity.hpp"
#include "tools/windows/text.hpp"

namespace velmorantix::cli {

struct InputFile::System {
    System() = default;
    ~System() { Close(); }
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    void Close() noexcept {
        if (owned) {
            CloseHandle(handle);
            owned = false;
        }
        handle = nullptr;
    }

    HANDLE handle = nullptr;
    bool owned = false;
    // A read at an offset moves the handle's one file pointer, so such
    // reads (from the workers) and the moves of ReadOnFrom take turns.
    std::mutex pointer;
};

namespace {

[[noreturn]] void FailToRead(const std::string& name, DWORD error) {
    throw IoError("cannot read " + Shown(name) + ": " + ErrorText(error));
}

// Reads until n bytes or the end. A pipe whose writer has gone is the end,
// as on POSIX.
std::size_t FillFrom(HANDLE handle, const std::string& name, std::uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t left = n - got;
        // ReadFile takes a 32-bit count, so a larger request goes in pieces of at most 1 GiB.
        const DWORD want = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
        DWORD read = 0;
        if (ReadFile(handle, buffer + got, want, &read, nullptr) == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                break;
            }
            FailToRead(name, error);
        }
        // Success with no bytes is how ReadFile reports the end of a file.
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}

} // namespace

InputFile::InputFile(const std::string& name)
    : name_(NameOf(name)), system_(std::make_unique<System>()) {
    System& s = *system_;
    if (name == "-") {
        s.handle = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        const std::wstring path = FilePath(name);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw IoError("cannot read " + Shown(name_) + ": it is a directory");
        }
        // Others may go on reading and writing it, as on POSIX.
        s.handle = CreateFileW(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (s.handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            s.handle = nullptr;
            throw IoError("cannot open " + Shown(name) + ": " + ErrorText(error));
        }
        s.owned = true;
    }
    if (s.handle != nullptr && s.handle != INVALID_HANDLE_VALUE &&
        GetFileType(s.handle) == FILE_TYPE_DISK) {
        LARGE_INTEGER whole{};
        LARGE_INTEGER at{};
        const LARGE_INTEGER none{};
        if (GetFileSizeEx(s.handle, &whole) != 0 &&
            SetFilePointerEx(s.handle, none, &at, FILE_CURRENT) != 0) {
            StartAt(at.QuadPart, static_cast<std::uint64_t>(whole.QuadPart));
        }
        identity_ = IdentityOf(s.handle);
    }
}

InputFile::~InputFile() = default;

void InputFile::Close() noexcept {
    system_->Close();
}

std::size_t InputFile::ReadFull(std::uint8_t* buffer, std::size_t n) {
    return FillFrom(system_->handle, name_, buffer, n);
}

std::size_t InputFile::ReadFullAt(std::uint64_t from, std::uint8_t* buffer, std::size_t n) {
    System& s = *system_;
    // A read at an offset moves a synchronous handle's file pointer: it is
    // put back, so ReadFull goes on where it was.
    const std::lock_guard<std::mutex> turn(s.pointer);
    LARGE_INTEGER was{};
    const LARGE_INTEGER none{};
    if (SetFilePointerEx(s.handle, none, &was, FILE_CURRENT) == 0) {
        FailToRead(name_, GetLastError());
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start_ + from);
    if (SetFilePointerEx(s.handle, at, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
    std::size_t got = 0;
    try {
        got = FillFrom(s.handle, name_, buffer, n);
    } catch (...) {
        SetFilePointerEx(s.handle, was, nullptr, FILE_BEGIN);
        throw;
    }
    if (SetFilePointerEx(s.handle, was, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
    return got;
}

void InputFile::ReadOnFrom(std::uint64_t from) {
    if (!size_) {
        return;
    }
    System& s = *system_;
    const std::lock_guard<std::mutex> turn(s.pointer);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start_ + from);
    if (SetFilePointerEx(s.handle, at, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
}

bool InputFile::HasMoreToRead() const {
    LARGE_INTEGER whole{};
    LARGE_INTEGER at{};
    const LARGE_INTEGER none{};
    return GetFileSizeEx(system_->handle, &whole) == 0 ||
           SetFilePointerEx(system_->handle, none, &at, FILE_CURRENT) == 0 ||
           at.QuadPart < whole.QuadPart;
}

// Not mapped here: the workers read the file, taking turns for the file
// pointer, and decode it side by side.
const std::uint8_t* InputFile::Mapped() {
    return nullptr;
}

void InputFile::ReleaseMapped(std::uint64_t /*from*/, std::size_t /*n*/) noexcept {}

} // namespace velmorantix::cli
