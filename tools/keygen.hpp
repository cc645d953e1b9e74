// The key maker: new random keys, as --key-file reads them.
#pragma once

#include "tools/options.hpp"

namespace velmorantix::cli {

// Writes 16 random bytes (8 with --single), raw, to the new file -o names
// (mode 0600; an existing one only with --force), or to standard output
// when that is no terminal. Needs no module.
int RunKeygen(const Options& options);

} // namespace velmorantix::cli
