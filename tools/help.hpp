// The tool's --help texts.
#pragma once

#include <string_view>

#include "tools/options.hpp"

namespace velmorantix::cli {

// The help for a command, or the overview for Command::None.
const char* HelpText(Command command);

// The key options shared by encrypt and decrypt.
const char* KeyHelpText();

// Whether a word asks for help the system's own way, in every place --help
// may stand: "/?" on Windows, where no file can have that name; none on
// POSIX, where that is a path like any other.
bool IsSystemHelpWord(std::string_view word);

} // namespace velmorantix::cli
