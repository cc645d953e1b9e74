#include "tools/module_locator.hpp"

#include <filesystem>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/environment.hpp"
#include "velmorantix/module_locator.hpp"

namespace velmorantix::cli {

std::string LocateModule(const std::optional<std::string>& pluginOption) {
    if (pluginOption) {
        return *pluginOption;
    }
    // Ignored when the program runs with raised privileges.
    if (const auto fromEnvironment = EnvironmentVariable(kPluginEnvironment);
        fromEnvironment && !fromEnvironment->empty()) {
        return *fromEnvironment;
    }
    std::vector<std::string> tried;
    if (auto found = host::FindInstalledModule(&tried)) {
#if defined(_WIN32)
        // As found: the folder the system gave, which a narrow path would
        // take through the code page and back.
        return *found;
#else
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical(*found, error);
        return error ? *found : canonical.string();
#endif
    }
    std::string message = std::string("cannot find the module ") + host::kModuleFileName +
                          "; give --plugin PATH or set " + kPluginEnvironment + ". Looked in:";
    for (const auto& path : tried) {
        message += "\n  " + Shown(path);
    }
    throw CliError(kExitUsage, message);
}

} // namespace velmorantix::cli
