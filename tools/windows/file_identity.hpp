// A disk file's identity on Windows: its volume's serial number and the
// file's index on it.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/file_identity.hpp"
#include "tools/windows/windows_api.hpp"

namespace velmorantix::cli {

inline std::optional<FileIdentity> IdentityOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace velmorantix::cli
