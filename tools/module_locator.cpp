#include "tools/module_locator.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

namespace {

constexpr const char* kModuleFile = "libvelmorantix.so.1";

// A name without a slash would make dlopen search the library path; a path
// given by the user means that file.
std::string AsPath(const std::string& name) {
    return name.find('/') == std::string::npos ? "./" + name : name;
}

std::filesystem::path ProgramFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

} // namespace

std::string LocateModule(const std::optional<std::string>& pluginOption) {
    if (pluginOption) {
        return AsPath(*pluginOption);
    }
    // Ignored when the program runs with raised privileges.
    if (const char* fromEnvironment = secure_getenv(kPluginEnvironment);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return AsPath(fromEnvironment);
    }
    std::vector<std::filesystem::path> candidates;
    const auto folder = ProgramFolder();
    if (!folder.empty()) {
        candidates.push_back(folder / kModuleFile);
        candidates.push_back(folder / ".." / VELMORANTIX_INSTALL_LIBDIR / kModuleFile);
    }
    candidates.push_back(std::filesystem::path(VELMORANTIX_INSTALL_FULL_LIBDIR) / kModuleFile);
    std::string tried;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return std::filesystem::weakly_canonical(candidate, error).string();
        }
        tried += "\n  " + Shown(candidate.lexically_normal().string());
    }
    throw CliError(kExitUsage, std::string("cannot find the module ") + kModuleFile +
                                   "; give --plugin PATH or set " + kPluginEnvironment +
                                   ". Looked in:" + tried);
}

} // namespace velmorantix::cli
