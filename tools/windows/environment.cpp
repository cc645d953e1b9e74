/*
 * Looks up an environment variable by its UTF-8 name, telling one that is not set (nullopt) from
 * one set to nothing.
 */
#include "tools/environment.hpp"

#include <vector>

#include "tools/windows/text.hpp"

namespace velmorantix::cli {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const std::wstring wide = Widen(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n =
            GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        if (n < value.size()) {
            return Narrow(std::wstring_view(value.data(), n));
        }
        // Too small: n then counts the terminator, so 300 characters ask for 301 and fit next
        // time.
        value.resize(n);
    }
}

} // namespace velmorantix::cli
