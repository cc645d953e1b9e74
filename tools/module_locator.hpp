// Finding the module file.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

// The environment variable that names the module when --plugin does not.
inline constexpr const char* kPluginEnvironment = "VELMORANTIX_PLUGIN";

// The module to load: --plugin PATH, else $VELMORANTIX_PLUGIN, else the
// first that exists of libvelmorantix.so.1 next to this program, in the
// library folder of the install this program belongs to, and in the library
// folder it was configured for. Throws a module error when none is found.
std::string LocateModule(const std::optional<std::string>& pluginOption);

} // namespace velmorantix::cli
