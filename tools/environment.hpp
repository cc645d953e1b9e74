// What the tool reads of the system it runs in: environment variables and
// the processors it may use.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

// The variable's value (UTF-8 on Windows), or nothing when it is not set.
// POSIX: not honoured in set-user-ID programs, where the environment is the
// caller's to forge.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// How many processors this process may run on (its affinity), or 0 where
// the system does not say.
unsigned ProcessorsAvailable();

} // namespace velmorantix::cli
