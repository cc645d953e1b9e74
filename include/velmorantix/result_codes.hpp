// What Encrypt and Decrypt return and the sizes those results speak of,
// apart from the service's interface so the engine needs nothing of the
// host ABI (crypt_service.hpp includes this header for hosts).
#pragma once

#include <cstdint>

namespace velmorantix {

// Result codes of Encrypt and Decrypt. Encrypt's size query returns a
// positive byte count instead.
inline constexpr std::int32_t kResultOk = 0;
inline constexpr std::int32_t kResultFailed = -1;
inline constexpr std::int32_t kResultNoMemory = -2;

// The largest input length Encrypt accepts: its padded size is the largest
// multiple of 8 that fits a signed 32-bit value.
inline constexpr std::int32_t kMaxBufferLength = 0x7FFFFFF8;

// The cipher's block size in bytes.
inline constexpr std::int32_t kBlockSize = 8;

} // namespace velmorantix
