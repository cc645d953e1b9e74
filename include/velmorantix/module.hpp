// Module (part of host.hpp, which a host includes): the module's plugin and
// its cipher service, loaded from a file.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <cstdint>
#include <mutex>
#include <string>

#include "velmorantix/cipher.hpp"
#include "velmorantix/error.hpp"
#include "velmorantix/module_library.hpp"
#include "velmorantix/module_locator.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"

namespace velmorantix::host {

namespace detail {

// CreatePlugin and the plugin's own operations (which create the service on
// first use and record a result) ask to be called from one thread at a
// time.
inline std::mutex& PluginMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace detail

// The module's plugin and its cipher service, loaded from a file.
//
// Lifetime: the module's plugin is one object for the whole process, which
// CreatePlugin hands to every caller; releasing it would pull it from under
// every other user, including other copies of this wrapper in other
// libraries of the same process, which cannot see each other's counts. So
// the wrapper never releases it, and loads the file to stay for the life of
// the process (RTLD_NODELETE, or a pinned DLL). A Module, the Cipher it gives
// and the streams made from that are therefore valid whenever they are used;
// creating Modules again costs a lookup, not a load. Hosts that release the
// plugin themselves must not mix that with this wrapper.
//
// Copyable and cheap to copy. Modules may be made on several threads; the
// wrapper calls CreatePlugin under a lock (other code of the process that
// calls it directly is outside that lock).
class Module {
public:
    // The installed module (LoadInstalledModule): beside the program, beside
    // the program or library this wrapper is compiled into, else (not on
    // Windows) the loader's search for kModuleFileName.
    Module() : Module(LoadInstalledModule(ModuleLibrary::Unloading::Never), std::string()) {}

    // The module file at path: a path with a folder in it is that file; a
    // name without one is searched for by the platform's loader (see
    // ModuleLibrary: dlopen's search, or on Windows the program's folder and
    // System32, never the current folder or PATH).
    explicit Module(const std::string& path) : Module(Load(path), path) {}

    // The file the module was loaded from, as an absolute path (the file
    // the loader's search found, for a bare name); the name as given where
    // the system cannot tell.
    const std::string& path() const noexcept { return path_; }
    IBasePlugin& plugin() const noexcept { return *plugin_; }
    std::string name() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetName();
    }
    std::string guid() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetGuid();
    }
    std::int32_t version() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetVersion();
    }

    // The cipher service. Not on a temporary Module (Module(path).cipher()
    // does not compile): keep the Module in a variable, so it is plain what
    // the Cipher came from.
    Cipher cipher() const& { return Cipher(service_); }
    Cipher cipher() const&& = delete;

private:
    static ModuleLibrary Load(const std::string& path) {
        // The loader would take an empty name for the program itself.
        if (path.empty()) {
            throw Error(Error::Kind::Load, "the module's path is empty");
        }
        return ModuleLibrary(path, ModuleLibrary::Unloading::Never);
    }

    // Takes the plugin and its service from the loaded library; named is
    // how the caller named the file (empty for the installed module).
    Module(ModuleLibrary library, const std::string& named) {
        if (!library) {
            throw Error(Error::Kind::Load, library.error());
        }
        path_ = library.path();
        const std::string& shown = named.empty() ? path_ : named;
        const CreatePluginFn create = library.createPlugin();
        if (create == nullptr) {
            throw Error(Error::Kind::Load, shown + ": " + library.error());
        }
        IBaseInterface* found = nullptr;
        bool offered = false;
        {
            const std::lock_guard lock(detail::PluginMutex());
            plugin_ = create();
            offered = plugin_ != nullptr && plugin_->QueryService(CRYPT_SERVICE_ID, &found);
        }
        if (plugin_ == nullptr) {
            throw Error(Error::Kind::Load, shown + ": CreatePlugin returned no plugin");
        }
        if (!offered || found == nullptr) {
            throw Error(Error::Kind::Load, shown + ": the plugin offers no cipher service");
        }
        service_ = static_cast<ICryptService*>(found);
        // The library object goes; the file stays loaded.
    }

    std::string path_;
    IBasePlugin* plugin_ = nullptr;
    ICryptService* service_ = nullptr;
};

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
