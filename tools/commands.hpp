// The tool's commands.
#pragma once

#include "tools/options.hpp"
#include "tools/secret_bytes.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

// The module --plugin, the environment or the install names; a module
// error (exit 2) that says why when it cannot be loaded.
host::Module LoadModule(const Options& options);

// The key the options name (for a command that takes one) and the cipher
// of the module they name, read and loaded in that order: a key that cannot
// be had is told before a module that cannot be loaded.
struct KeyedCipher {
    KeyedCipher(const Options& options, bool takesKey);

    SecretBytes key;
    host::Module module;
    host::Cipher cipher;
};

int RunEncrypt(const Options& options);
int RunDecrypt(const Options& options);
int RunBase64(const Options& options);
int RunInfo(const Options& options);
int RunVersion(const Options& options);

} // namespace velmorantix::cli
