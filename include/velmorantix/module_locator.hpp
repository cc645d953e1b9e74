// Where the installed module is: the one search that the C++ wrapper's
// Module(), the C library's velmorantix_open(NULL) (and so Python's
// Module()) and the tool use alike. It holds no path of the build's, so the
// same headers serve every install, wherever it is and whatever the
// architecture.
#pragma once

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

// Whether a search that finds the module in none of its folders asks the
// loader for kModuleFileName: on POSIX systems, whose loader looks only where
// the system and the program say (LD_LIBRARY_PATH, the runpath, the cache,
// the system folders); not on Windows, whose search of a bare name takes in
// the current folder and PATH.
#if defined(_WIN32)
inline constexpr bool kInstalledModuleFromTheLoader = false;
#else
inline constexpr bool kInstalledModuleFromTheLoader = true;
#endif

namespace detail {

// The folder of the running program, from the system (not argv[0]); empty
// when it cannot be told.
inline std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
    const std::wstring self = FileOf(nullptr);
    return self.empty() ? std::filesystem::path() : std::filesystem::path(self).parent_path();
#elif defined(__linux__)
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
#else
    return {};
#endif
}

// The folder of the program or library this code is compiled into, empty
// when it cannot be told.
inline std::filesystem::path OwnFolder() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    const std::wstring name = FileOf(self);
    return name.empty() ? std::filesystem::path() : std::filesystem::path(name).parent_path();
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
        return ProgramFolder();
    }
#else
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0) {
        return {};
    }
#endif
    if (info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const auto self = std::filesystem::weakly_canonical(info.dli_fname, error);
    return error || !self.is_absolute() ? std::filesystem::path() : self.parent_path();
#endif
}

// The text of a loader's reason without the file's name it starts with.
inline std::string ReasonFor(const std::string& file, std::string why) {
    const std::string named = file + ": ";
    while (why.size() > named.size() && why.compare(0, named.size(), named) == 0) {
        why.erase(0, named.size());
    }
    return why;
}

} // namespace detail

// The folders the installed module is looked for in, in order, each once:
// the program's, then that of the program or library this code is compiled
// into (libvelmorantix-host for the C interface and Python, the tool for
// the tool, and for the wrapper the host's program or the library that
// includes it). Never the current folder, nor one named by the build.
inline std::vector<std::filesystem::path> InstalledModuleFolders() {
    std::vector<std::filesystem::path> folders;
    for (const auto& folder : {detail::ProgramFolder(), detail::OwnFolder()}) {
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

// The module file in the first of those folders that has it, or nothing,
// with `tried` listing the files looked for.
inline std::optional<std::string> FindInstalledModule(std::vector<std::string>* tried = nullptr) {
    for (const auto& folder : InstalledModuleFolders()) {
        const std::filesystem::path candidate = folder / kModuleFileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
#if defined(_WIN32)
            return detail::Narrow(candidate.wstring());
#else
            return candidate.string();
#endif
        }
        if (tried != nullptr) {
#if defined(_WIN32)
            tried->push_back(detail::Narrow(candidate.wstring()));
#else
            tried->push_back(candidate.string());
#endif
        }
    }
    return std::nullopt;
}

// Loads the installed module: the file FindInstalledModule finds (one that
// is there but does not load is an error, not a reason to look further),
// else, where kInstalledModuleFromTheLoader, kModuleFileName through the
// loader's search. When nothing loads the library is empty and its error()
// says where it looked and why.
inline ModuleLibrary
LoadInstalledModule(ModuleLibrary::Unloading unloading = ModuleLibrary::Unloading::WhenClosed) {
    std::vector<std::string> tried;
    if (const auto found = FindInstalledModule(&tried)) {
        ModuleLibrary library(*found, unloading);
        if (!library) {
            return ModuleLibrary::NotLoaded("cannot load the installed module " + *found + ": " +
                                            detail::ReasonFor(*found, library.error()));
        }
        return library;
    }
    std::string where;
    for (std::size_t i = 0; i < tried.size(); ++i) {
        where += (i == 0 ? "" : i + 1 == tried.size() ? " and " : ", ") + tried[i];
    }
    std::string message = std::string("cannot find the installed module ") + kModuleFileName +
                          (where.empty() ? ": no folder to look in" : ": looked for " + where);
    if constexpr (kInstalledModuleFromTheLoader) {
        ModuleLibrary library(kModuleFileName, unloading);
        if (library) {
            return library;
        }
        message +=
            ", then asked the loader: " + detail::ReasonFor(kModuleFileName, library.error());
    }
    return ModuleLibrary::NotLoaded(message);
}

} // namespace velmorantix::host
