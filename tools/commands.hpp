// The tool's commands.
#pragma once

#include "tools/options.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

// The module --plugin, the environment or the install names; a module
// error (exit 2) that says why when it cannot be loaded.
host::Module LoadModule(const Options& options);

int RunEncrypt(const Options& options);
int RunDecrypt(const Options& options);
int RunBase64(const Options& options);
int RunInfo(const Options& options);
int RunVersion(const Options& options);

} // namespace velmorantix::cli
