// The tool's commands.
#pragma once

#include "tools/options.hpp"

namespace velmorantix::cli {

int RunEncrypt(const Options& options);
int RunDecrypt(const Options& options);
int RunBase64(const Options& options);
int RunInfo(const Options& options);
int RunVersion(const Options& options);

} // namespace velmorantix::cli
