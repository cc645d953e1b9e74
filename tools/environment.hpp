// The environment variables the tool reads.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

// The variable's value (UTF-8 on Windows), or nothing when it is not set.
// POSIX: not honoured in set-user-ID programs, where the environment is the
// caller's to forge.
std::optional<std::string> EnvironmentVariable(const std::string& name);

} // namespace velmorantix::cli
