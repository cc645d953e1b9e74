// CreatePlugin: the module's one exported function.
//
// Frozen: C linkage, the platform's C calling convention, no arguments.
#pragma once

#include "velmorantix/base_plugin.hpp"

#if defined(VELMORANTIX_BUILDING_MODULE) && defined(_WIN32)
#define VELMORANTIX_EXPORT __declspec(dllexport)
#elif defined(VELMORANTIX_BUILDING_MODULE)
#define VELMORANTIX_EXPORT __attribute__((visibility("default")))
#else
#define VELMORANTIX_EXPORT
#endif

extern "C" {

// Returns the module's plugin, creating it on the first call; later calls
// return the same object until the host calls its Release, after which the
// next call creates a new one. Returns null when the plugin cannot be created.
// No exception leaves this function. Call it, and the plugin's operations,
// from one thread at a time.
VELMORANTIX_EXPORT velmorantix::IBasePlugin* CreatePlugin();

} // extern "C"

namespace velmorantix {

// The type of CreatePlugin, for hosts that resolve it with dlsym or
// GetProcAddress.
using CreatePluginFn = IBasePlugin* (*)();

// The name a host resolves.
inline constexpr const char* kCreatePluginSymbol = "CreatePlugin";

} // namespace velmorantix
