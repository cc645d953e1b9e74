// Which module file the tool loads.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

// The environment variable that names the module when --plugin does not.
inline constexpr const char* kPluginEnvironment = "VELMORANTIX_PLUGIN";

// The module the run names: --plugin PATH, else $VELMORANTIX_PLUGIN (a path
// with a slash is that file; a name without one is searched for as the
// loader searches); nothing when neither does, for the installed module as
// every interface finds it (velmorantix/module_locator.hpp).
std::optional<std::string> NamedModule(const std::optional<std::string>& pluginOption);

} // namespace velmorantix::cli
