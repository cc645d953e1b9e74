// Finding the module file.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

// The environment variable that names the module when --plugin does not.
inline constexpr const char* kPluginEnvironment = "VELMORANTIX_PLUGIN";

// The module to load: --plugin PATH, else $VELMORANTIX_PLUGIN (a path with
// a slash is that file; a name without one is searched as the loader
// searches), else the installed module as every interface finds it
// (velmorantix/module_locator.hpp). Throws a module error when none is
// found.
std::string LocateModule(const std::optional<std::string>& pluginOption);

} // namespace velmorantix::cli
