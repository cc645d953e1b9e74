// A regular file's identity on POSIX systems: its device and inode.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "tools/file_identity.hpp"

namespace velmorantix::cli {

inline std::optional<FileIdentity> IdentityOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

inline std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? IdentityOf(info) : std::nullopt;
}

} // namespace velmorantix::cli
