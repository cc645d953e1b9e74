#include "tools/input_file.hpp"

#include "tools/cli_error.hpp"
#include "tools/standard_streams.hpp"
#include "tools/windows/text.hpp"

namespace velmorantix::cli {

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
        const DWORD want = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
        DWORD read = 0;
        if (ReadFile(handle, buffer + got, want, &read, nullptr) == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                break;
            }
            FailToRead(name, error);
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return got;
}

} // namespace

InputFile::InputFile(const std::string& name) : name_(name == "-" ? "standard input" : name) {
    if (name == "-") {
        if (WasClosedAtStart(0)) {
            throw IoError("cannot read standard input: it is closed");
        }
        handle_ = GetStdHandle(STD_INPUT_HANDLE);
    } else {
        const std::wstring path = FilePath(name);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw IoError("cannot read " + Shown(name_) + ": it is a directory");
        }
        // Others may go on reading and writing it, as on POSIX.
        handle_ = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            handle_ = nullptr;
            throw IoError("cannot open " + Shown(name) + ": " + ErrorText(error));
        }
        owned_ = true;
    }
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
        GetFileType(handle_) == FILE_TYPE_DISK) {
        LARGE_INTEGER whole{};
        LARGE_INTEGER at{};
        const LARGE_INTEGER none{};
        if (GetFileSizeEx(handle_, &whole) != 0 &&
            SetFilePointerEx(handle_, none, &at, FILE_CURRENT) != 0) {
            start_ = at.QuadPart > 0 ? static_cast<std::uint64_t>(at.QuadPart) : 0;
            const auto total = static_cast<std::uint64_t>(whole.QuadPart);
            size_ = start_ < total ? total - start_ : 0;
        }
    }
}

InputFile::~InputFile() {
    Close();
}

void InputFile::Close() noexcept {
    if (owned_) {
        CloseHandle(handle_);
        owned_ = false;
    }
    handle_ = nullptr;
}

std::size_t InputFile::ReadFull(std::uint8_t* buffer, std::size_t n) {
    return FillFrom(handle_, name_, buffer, n);
}

std::size_t InputFile::ReadFullAt(std::uint64_t from, std::uint8_t* buffer, std::size_t n) {
    // A read at an offset moves a synchronous handle's file pointer: it is
    // put back, so ReadFull goes on where it was.
    const std::lock_guard<std::mutex> turn(pointer_);
    LARGE_INTEGER was{};
    const LARGE_INTEGER none{};
    if (SetFilePointerEx(handle_, none, &was, FILE_CURRENT) == 0) {
        FailToRead(name_, GetLastError());
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start_ + from);
    if (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
    std::size_t got = 0;
    try {
        got = FillFrom(handle_, name_, buffer, n);
    } catch (...) {
        SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN);
        throw;
    }
    if (SetFilePointerEx(handle_, was, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
    return got;
}

void InputFile::ReadOnFrom(std::uint64_t from) {
    if (!size_) {
        return;
    }
    const std::lock_guard<std::mutex> turn(pointer_);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start_ + from);
    if (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) == 0) {
        FailToRead(name_, GetLastError());
    }
}

// Not mapped here: the workers read the file, taking turns for the file
// pointer, and decode it side by side.
const std::uint8_t* InputFile::Mapped() {
    return nullptr;
}

void InputFile::ReleaseMapped(std::uint64_t /*from*/, std::size_t /*n*/) noexcept {}

} // namespace velmorantix::cli
