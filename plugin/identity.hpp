// The plugin's fixed identity, as hosts see it.
#pragma once

#include <cstdint>

namespace velmorantix {

inline constexpr const char* kPluginName = "Velmorantix";
// Mixed case on purpose: hosts compare it as written.
inline constexpr const char* kPluginGuid = "29615389-7F1E-457b-BE24-EA04A507306E";
inline constexpr std::int32_t kPluginVersion = 0x0101;

} // namespace velmorantix
