#include "plugin/plugin_factory.hpp"

#include <new>

#include "plugin/plugin.hpp"

namespace velmorantix {

namespace {

// The module's one plugin, null until the first CreatePlugin and after the
// host releases it. Callers keep to one thread at a time, so no lock.
CPlugin* pluginSlot = nullptr;

} // namespace

IBasePlugin* CPluginFactory::GetOrCreate() noexcept {
    if (pluginSlot == nullptr) {
        pluginSlot = new (std::nothrow) CPlugin;
    }
    return pluginSlot;
}

void CPluginFactory::Forget(const CPlugin* plugin) noexcept {
    if (pluginSlot == plugin) {
        pluginSlot = nullptr;
    }
}

} // namespace velmorantix
