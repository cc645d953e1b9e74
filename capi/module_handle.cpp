// Opening and closing the module: by path, or the installed one.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capi/handles.hpp"

namespace velmorantix::capi {

namespace {

constexpr const char* kModuleFile = "libvelmorantix.so.1";

// A name without a slash would make dlopen search the library path; a path
// the caller gives means that file.
std::string AsPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string path = "./";
    path += name;
    return path;
}

// The folder this library was loaded from: in an install, the library
// folder the module sits in too.
std::filesystem::path OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&velmorantix_open), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const auto self = std::filesystem::weakly_canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : self.parent_path();
}

// The installed module, or the error that lists where it was looked for.
std::optional<std::string> InstalledModule(std::string& tried) {
    std::vector<std::filesystem::path> candidates;
    if (const auto folder = OwnFolder(); !folder.empty()) {
        candidates.push_back(folder / kModuleFile);
    }
    candidates.push_back(std::filesystem::path(VELMORANTIX_INSTALL_FULL_LIBDIR) / kModuleFile);
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
        tried += ' ';
        tried += candidate.lexically_normal().string();
    }
    return std::nullopt;
}

} // namespace

} // namespace velmorantix::capi

extern "C" {

velmorantix_result velmorantix_open(const char* path, velmorantix_module** module) {
    using namespace velmorantix::capi;
    if (module == nullptr) {
        return NullArgument("module");
    }
    *module = nullptr;
    return Guarded([&] {
        std::string file;
        if (path != nullptr) {
            file = AsPath(path);
        } else {
            std::string tried;
            const auto found = InstalledModule(tried);
            if (!found) {
                return Fail(VELMORANTIX_ERROR_LOAD,
                            std::string("cannot find the installed module ") + kModuleFile +
                                "; looked for:" + tried);
            }
            file = *found;
        }
        velmorantix::host::Module loaded(file);
        const velmorantix::host::Cipher cipher = loaded.cipher();
        *module = new velmorantix_module{std::move(loaded), cipher};
        return VELMORANTIX_OK;
    });
}

void velmorantix_close(velmorantix_module* module) {
    delete module;
}

const char* velmorantix_module_path(const velmorantix_module* module) {
    return module == nullptr ? "" : module->module.path().c_str();
}

} // extern "C"
