/*
 * Asks the C library and the kernel, and reports failure by value, not by exception.
 */
#include "tools/environment.hpp"

#include <sched.h>
#include <stdlib.h>

namespace velmorantix::cli {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
    const char* value = secure_getenv(name.c_str());
    // A variable set to nothing is not null, so it comes back as an empty string, distinct from
    // nullopt.
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

unsigned ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    return static_cast<unsigned>(CPU_COUNT(&set));
}

} // namespace velmorantix::cli
