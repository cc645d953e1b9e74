#include "tools/module_locator.hpp"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "tools/cli_error.hpp"
#include "velmorantix/module_locator.hpp"

namespace velmorantix::cli {

std::string LocateModule(const std::optional<std::string>& pluginOption) {
    if (pluginOption) {
        return *pluginOption;
    }
    // Ignored when the program runs with raised privileges.
    if (const char* fromEnvironment = secure_getenv(kPluginEnvironment);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    std::vector<std::string> tried;
    if (auto found = host::FindInstalledModule(&tried)) {
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical(*found, error);
        return error ? *found : canonical.string();
    }
    std::string message = std::string("cannot find the module ") + host::kModuleFileName +
                          "; give --plugin PATH or set " + kPluginEnvironment + ". Looked in:";
    for (const auto& path : tried) {
        message += "\n  " + Shown(path);
    }
    throw CliError(kExitUsage, message);
}

} // namespace velmorantix::cli
