// Whether a path names a device rather than a file: the DOS device names
// (CON, NUL, COM1, ...), which name the device in every folder and with any
// extension ("nul.txt" too), and the \\.\ form.
#pragma once

#include <string>

namespace velmorantix::cli {

bool IsDeviceName(const std::wstring& path);

// CON, CONOUT$ or CONIN$ (also as \\.\CONOUT$): the console, which a handle
// opened for writing alone cannot be asked about.
bool IsConsoleName(const std::wstring& path);

} // namespace velmorantix::cli
