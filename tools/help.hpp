// The tool's --help texts.
#pragma once

#include "tools/options.hpp"

namespace velmorantix::cli {

// The help for a command, or the overview for Command::None.
const char* HelpText(Command command);

// The key options shared by encrypt and decrypt.
const char* KeyHelpText();

} // namespace velmorantix::cli
