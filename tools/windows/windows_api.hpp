// The Win32 API as the tool's Windows sources and the Windows tests include
// it: windows.h without its rarely used parts and without its min and max
// macros, which would take the place of std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
