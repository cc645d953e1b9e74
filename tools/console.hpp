// Text for people on standard output and standard error, and whether those
// are a terminal (on Windows, a console).
#pragma once

#include <cstdio>
#include <string_view>

namespace velmorantix::cli {

// Writes UTF-8 text to stdout or stderr: as it is to a file or a pipe, and
// on a Windows console as UTF-16, which the console shows whatever its code
// page. Errors show in the stream's error flag, as for fputs.
void PutText(std::FILE* stream, std::string_view text);

// Whether stdout or stderr is a terminal (a console on Windows; the NUL
// device is none).
bool IsTerminal(std::FILE* stream);

} // namespace velmorantix::cli
