// Opening and closing the module: by path, or the installed one.
#include <string>

#include "capi/handles.hpp"

namespace {

// path: UTF-8, or null for the installed module.
velmorantix_result Open(const char* path, velmorantix_module** module) {
    using namespace velmorantix::capi;
    if (module == nullptr) {
        return NullArgument("module");
    }
    *module = nullptr;
    return Guarded([&] {
        // The installed module is found as the wrapper finds it; the
        // wrapper's code runs here, so "beside the library that looks" is
        // beside this library.
        velmorantix::host::Module loaded =
            path != nullptr ? velmorantix::host::Module(path) : velmorantix::host::Module();
        const velmorantix::host::Cipher cipher = loaded.cipher();
        std::string name = loaded.name();
        std::string identifier = loaded.guid();
        const int version = loaded.version();
        *module = new velmorantix_module{std::move(loaded), cipher, std::move(name),
                                         std::move(identifier), version};
        return VELMORANTIX_OK;
    });
}

} // namespace

extern "C" {

velmorantix_result velmorantix_open(const char* path, velmorantix_module** module) {
    return Open(path, module);
}

#if defined(_WIN32)
velmorantix_result velmorantix_open_w(const wchar_t* path, velmorantix_module** module) {
    using namespace velmorantix::capi;
    if (path == nullptr || module == nullptr) {
        return Open(nullptr, module);
    }
    *module = nullptr;
    return Guarded([&] {
        const std::wstring wide(path);
        const std::string named = velmorantix::host::detail::Narrow(wide);
        if (named.empty() && !wide.empty()) {
            return Fail(VELMORANTIX_ERROR_LOAD,
                        "cannot load the module: its path is not valid UTF-16");
        }
        return Open(named.c_str(), module);
    });
}
#endif

// A NULL handle is accepted, as delete ignores it. Strings handed out from the handle's own fields
// end with it.
void velmorantix_close(velmorantix_module* module) {
    delete module;
}

const char* velmorantix_module_path(const velmorantix_module* module) {
    return module == nullptr ? "" : module->module.path().c_str();
}

// The text belongs to the handle and must not be freed by the caller. A NULL handle gives an empty
// string, not NULL.
const char* velmorantix_module_name(const velmorantix_module* module) {
    return module == nullptr ? "" : module->name.c_str();
}

const char* velmorantix_module_identifier(const velmorantix_module* module) {
    return module == nullptr ? "" : module->identifier.c_str();
}

int velmorantix_module_version(const velmorantix_module* module) {
    return module == nullptr ? 0 : module->version;
}

} // extern "C"
