// Which file an open file is, as the system tells files apart (device and
// inode; on Windows the volume and the file's index), and the key file the
// tool read, which no output may be: the output would take the key's place.
// Each system finds a file's identity in its own header
// (tools/file_identity_posix.hpp, tools/windows/file_identity.hpp), for a
// regular file (on Windows a disk file) only: nothing else can be
// overwritten by a replacing output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmorantix::cli {

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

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
