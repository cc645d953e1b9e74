// Where the key comes from: a file of raw bytes, an environment variable, a
// hex argument, or a prompt without echo on the terminal.
#pragma once

#include "options.hpp"
#include "secret_bytes.hpp"

namespace velmorantix::cli {

// The key the options name, 0 to 16 bytes; throws a usage error when there
// is none, more than one source, or a key longer than the cipher uses.
void ReadKey(const Options& options, SecretBytes& key);

} // namespace velmorantix::cli
