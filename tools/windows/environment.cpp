/*
 * Looks up environment variables as UTF-8 text and counts the processors this process may run on.
 */
#include "tools/environment.hpp"

#include <bit>
#include <cstdint>
#include <vector>

#include "tools/windows/text.hpp"

namespace velmorantix::cli {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const std::wstring wide = Widen(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        // An empty value also returns 0; a stale error would make it look missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD n =
            GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        if (n < value.size()) {
            return Narrow(std::wstring_view(value.data(), n));
        }
        // Here n counts the terminator: 300 characters give 301, and the next call returns 300.
        value.resize(n);
    }
}

unsigned ProcessorsAvailable() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return 0;
    }
    // One bit per processor: mask 0xF gives 4.
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

} // namespace velmorantix::cli
