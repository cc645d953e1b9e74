/*
 * Exports the host's entry point, which returns null if creation fails.
 */
#include "velmorantix/create_plugin.hpp"

#include "plugin/plugin_factory.hpp"

extern "C" VELMORANTIX_EXPORT velmorantix::IBasePlugin* CreatePlugin() {
    velmorantix::CPluginFactory factory;
    return factory.GetOrCreate();
}
