#include "tools/module_locator.hpp"

#include "tools/environment.hpp"

namespace velmorantix::cli {

std::optional<std::string> NamedModule(const std::optional<std::string>& pluginOption) {
    if (pluginOption) {
        return pluginOption;
    }
    // Ignored when the program runs with raised privileges.
    if (auto fromEnvironment = EnvironmentVariable(kPluginEnvironment);
        fromEnvironment && !fromEnvironment->empty()) {
        return fromEnvironment;
    }
    return std::nullopt;
}

} // namespace velmorantix::cli
