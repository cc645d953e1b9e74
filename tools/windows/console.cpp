#include "tools/console.hpp"

#include <io.h>

#include "tools/windows/text.hpp"

namespace velmorantix::cli {

namespace {

HANDLE StreamHandle(std::FILE* stream) {
    // The C runtime hands the handle over as an integer.
    return reinterpret_cast<HANDLE>( // NOLINT(performance-no-int-to-ptr)
        _get_osfhandle(_fileno(stream)));
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

} // namespace

void PutText(std::FILE* stream, std::string_view text) {
    HANDLE handle = StreamHandle(stream);
    if (!IsConsole(handle)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream holds first, then the text, in order.
    std::fflush(stream);
    std::wstring shown;
    try {
        shown = Widen(text);
    } catch (...) {
        // Not UTF-8 (a name from elsewhere): byte by byte as Latin-1.
        shown.assign(text.begin(), text.end());
    }
    const wchar_t* p = shown.data();
    std::size_t left = shown.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        if (WriteConsoleW(handle, p, chunk, &written, nullptr) == 0 || written == 0) {
            return; // a console that takes no text: nothing else would reach it
        }
        p += written;
        left -= written;
    }
}

bool IsTerminal(std::FILE* stream) {
    return IsConsole(StreamHandle(stream));
}

} // namespace velmorantix::cli
