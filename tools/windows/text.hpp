// Text between the tool's UTF-8 and Windows' UTF-16: names, paths and the
// system's error messages. (Also windows.h, for its users.)
#pragma once

#include <string>
#include <string_view>

#include "tools/windows/windows_api.hpp"

namespace velmorantix::cli {

// UTF-8 to UTF-16; a usage error for bytes that are not UTF-8.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// A path as the file functions take it: the \\?\ form for an absolute path
// too long for the classic limit, so that long paths work without the
// system's long-path setting; anything else as given.
std::wstring FilePath(const std::string& path);

// A Win32 error code as the Linux tool words the same fault ("No such file
// or directory", "Permission denied", ...), else as the system words it.
std::string ErrorText(DWORD error);

} // namespace velmorantix::cli
