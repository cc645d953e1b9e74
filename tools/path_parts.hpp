// A path's folder and the name in it, as the file system reads the path.
#pragma once

#include <string>

namespace velmorantix::cli {

// "." for a bare name, "/" for a name in the root.
inline std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace velmorantix::cli
