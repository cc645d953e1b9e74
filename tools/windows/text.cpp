/*
 * Converts names and paths between UTF-8 and UTF-16, and turns Win32 error codes into message
 * text. The two directions treat input they cannot convert differently: Widen throws a usage
 * error, while Narrow gives an empty string. FilePath starts from Widen, and ErrorText passes the
 * system's own messages through Narrow.
 */
#include "tools/windows/text.hpp"

#include <climits>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

std::wstring Widen(std::string_view text) {
    // MultiByteToWideChar fails on a length of zero, so an empty name would otherwise be reported
    // as not UTF-8.
    if (text.empty()) {
        return {};
    }
    if (text.size() > INT_MAX) {
        throw UsageError("a name of more than 2 GiB");
    }
    const int n = static_cast<int>(text.size());
    // With no output buffer the call only measures, giving the UTF-16 units needed, or 0 for
    // malformed UTF-8. The explicit length keeps a terminator out of the count.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (size <= 0) {
        throw UsageError("'" + Shown(std::string(text)) + "' is not UTF-8 text");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), size);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int n = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), n, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::wstring FilePath(const std::string& path) {
    std::wstring wide = Widen(path);
    // Below MAX_PATH less room for a name the tool adds beside it (its
    // temporary file), the classic form works everywhere.
    constexpr std::size_t kClassicLimit = MAX_PATH - 24;
    // MAX_PATH is 260, so the limit is 236: a path of 235 units is returned as given, one of 236
    // goes on.
    if (wide.size() < kClassicLimit || wide.starts_with(L"\\\\?\\") ||
        wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    // The \\?\ form is taken literally: the full path first, with "." and
    // ".." resolved and "/" turned into "\".
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        return wide;
    }
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    // On success the length leaves out the terminator that need includes; got >= need means the
    // buffer was too small after all, as when the current folder changed between the calls.
    if (got == 0 || got >= need) {
        return wide;
    }
    full.resize(got);
    // A network path loses its two leading backslashes to the UNC prefix: \\server\share\a becomes
    // \\?\UNC\server\share\a.
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    }
    return L"\\\\?\\" + full;
}

std::string ErrorText(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "the file is in use by another program";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return "File exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return "Broken pipe";
    case ERROR_FILENAME_EXCED_RANGE:
        return "File name too long";
    case ERROR_DIRECTORY:
        return "Not a directory";
    case ERROR_INVALID_NAME:
        return "Invalid argument (not a valid Windows file name)";
    default:
        break;
    }
    // FormatMessageW allocates the text itself and stores its address here, hence the cast below
    // and the LocalFree. Inserts are ignored because no arguments are passed for them.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) {
        message = Narrow(std::wstring_view(text, n));
        LocalFree(text);
    }
    // System messages usually end in a full stop and a line break, which would spoil the line a
    // caller builds around them.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message.empty() ? "Windows error " + std::to_string(error) : message;
}

} // namespace velmorantix::cli
