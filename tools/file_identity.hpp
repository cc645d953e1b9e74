// Which file an open file is, as the system tells files apart (device and
// inode; on Windows the volume and the file's index), and the key file the
// tool read, which no output may be: the output would take the key's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#if defined(_WIN32)
#include "tools/windows/handle.hpp"
#else
#include <sys/stat.h>
#endif

namespace velmorantix::cli {

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// For a regular file (on Windows a disk file) only: nothing else can be
// overwritten by a replacing output.
#if defined(_WIN32)
inline std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}
#else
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
#endif

struct KeyFile {
    FileIdentity identity;
    std::string shown; // as messages name it: the path, or the descriptor
};

// Set by ReadKey where the key came from a file, read by OutputFile.
inline std::optional<KeyFile>& KeyFileRead() {
    static std::optional<KeyFile> file;
    return file;
}

} // namespace velmorantix::cli
