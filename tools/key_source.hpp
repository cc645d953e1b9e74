// Where the key comes from: a file of raw bytes, an open descriptor, an
// environment variable, a hex argument, or a prompt without echo on the
// terminal.
#pragma once

#include "tools/options.hpp"
#include "tools/secret_bytes.hpp"

namespace velmorantix::cli {

// The key the options name, 1 to 16 bytes (0 with --empty-key); throws a
// usage error when there is none (no terminal, or the end of input at the
// prompt), an empty key not asked for, or a key longer than the cipher uses.
void ReadKey(const Options& options, SecretBytes& key);

} // namespace velmorantix::cli
