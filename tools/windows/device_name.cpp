/*
 * Judges by a path's spelling alone, opening nothing, whether it leads to a device or to the
 * console; both tests reduce the path to one bare name in capitals and compare that.
 */
#include "tools/windows/device_name.hpp"

#include <algorithm>
#include <cwctype>

namespace velmorantix::cli {

namespace {

// The name after the last separator, without its extension or trailing
// spaces, in capitals.
std::wstring DeviceBase(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/:");
    std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    // Cut at the first dot before trimming, so "C:\x\nul .tar.gz" goes from "nul .tar.gz" to "nul
    // " and ends as NUL.
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') {
        base.pop_back();
    }
    std::transform(base.begin(), base.end(), base.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return base;
}

} // namespace

bool IsDeviceName(const std::wstring& path) {
    if (path.starts_with(L"\\\\.\\") || path.starts_with(L"//./")) {
        return true;
    }
    const std::wstring base = DeviceBase(path);
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
        base == L"CONOUT$") {
        return true;
    }
    // COM1 to COM9 and LPT1 to LPT9 match; COM0, COM10 and a bare COM do not.
    return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
           base[3] >= L'1' && base[3] <= L'9';
}

bool IsConsoleName(const std::wstring& path) {
    const std::wstring base = DeviceBase(path);
    return IsDeviceName(path) && (base == L"CON" || base == L"CONOUT$" || base == L"CONIN$");
}

} // namespace velmorantix::cli
