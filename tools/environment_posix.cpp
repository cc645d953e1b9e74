/*
 * Copies a variable into a string of its own; one set to nothing still counts as set.
 */
#include <stdlib.h>

#include "tools/environment.hpp"

namespace velmorantix::cli {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = secure_getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace velmorantix::cli
