// CPluginFactory: creates the module's one plugin and keeps it in the
// module-wide slot. Stateless; built on the stack around one call.
#pragma once

namespace velmorantix {

class CPlugin;
class IBasePlugin;

class CPluginFactory {
public:
    // The plugin in the slot, creating it when the slot is empty. Null, with
    // the slot left empty, when it cannot be created.
    IBasePlugin* GetOrCreate() noexcept;

    // Empties the slot if it holds plugin; called as the plugin is released.
    static void Forget(const CPlugin* plugin) noexcept;
};

} // namespace velmorantix
