// Where the installed module is: the one search that the C++ wrapper's
// Module(), the C library's velmorantix_open(NULL) and the tool use alike.
// The module's file name and the install's folders come from the build
// (module_file.h is written when the project is configured).
#pragma once

#if defined(__linux__)
#include <link.h>
#endif

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "velmorantix/module_file.h"
// Also the platform's loader headers (windows.h, dlfcn.h).
#include "velmorantix/module_library.hpp"

namespace velmorantix::host {

// The module's file name, as the platform's loader knows it.
inline constexpr const char* kModuleFileName = VELMORANTIX_MODULE_FILE_NAME;

namespace detail {

// The folder of the program or library this code is compiled into, empty
// when it cannot be told. A program's own path comes from the system, not
// from argv[0].
inline std::filesystem::path OwnFolder() {
    std::error_code error;
#if defined(_WIN32)
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return std::filesystem::path(name).parent_path();
#else
    Dl_info info{};
#if defined(__linux__)
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&OwnFolder), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0) {
        return {};
    }
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0') {
        // The program itself, whose name the loader gives as argv[0].
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : self.parent_path();
    }
#else
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0) {
        return {};
    }
#endif
    if (info.dli_fname == nullptr) {
        return {};
    }
    const auto self = std::filesystem::weakly_canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : self.parent_path();
#endif
}

} // namespace detail

// The places the installed module is looked for, in order: beside the
// program or library that looks (the tool, libvelmorantix-host, or a host
// built with the wrapper), then the library folder of the install that a
// program in its binary folder belongs to, then the library folder the
// project was configured to install to.
inline std::vector<std::filesystem::path> InstalledModuleCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (const auto folder = detail::OwnFolder(); !folder.empty()) {
        candidates.push_back(folder / kModuleFileName);
        candidates.push_back(
            (folder / VELMORANTIX_BINDIR_TO_LIBDIR / kModuleFileName).lexically_normal());
    }
    candidates.push_back(std::filesystem::path(VELMORANTIX_INSTALL_FULL_LIBDIR) / kModuleFileName);
    return candidates;
}

// The first of those that exists, or nothing, with `tried` listing where it
// looked.
inline std::optional<std::string> FindInstalledModule(std::vector<std::string>* tried = nullptr) {
    for (const auto& candidate : InstalledModuleCandidates()) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal().string();
        }
        const std::string shown = candidate.lexically_normal().string();
        if (tried != nullptr && std::find(tried->begin(), tried->end(), shown) == tried->end()) {
            tried->push_back(shown);
        }
    }
    return std::nullopt;
}

} // namespace velmorantix::host
