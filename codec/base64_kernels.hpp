// The bulk loops behind CBase64, one set per implementation, each in a
// namespace of its own with the two kernels of codec/base64_kernel.inc
// (EncodeGroups, DecodeCleanGroups). The AVX2 loops exist where
// dispatch::IsBuilt(Implementation::Avx2) holds, the AVX-512 ones where
// dispatch::IsBuilt(Implementation::Avx512) does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::base64 {

// The same declarations in each path's namespace.
namespace portable {
#include "codec/base64_kernel.inc"
} // namespace portable

namespace avx2 {
#include "codec/base64_kernel.inc" // NOLINT(readability-duplicate-include)
} // namespace avx2

namespace avx512 {
#include "codec/base64_kernel.inc" // NOLINT(readability-duplicate-include)
} // namespace avx512

// The least input the AVX2 kernels are worth calling on: a full encoding
// step reads 28 bytes (and uses 24), a decoding step 32 characters. Below
// that the portable groups are faster than one half step (16 bytes in, 12
// used; 16 characters), which only ends longer inputs.
inline constexpr std::size_t kAvx2EncodeMinBytes = 28;
inline constexpr std::size_t kAvx2DecodeMinChars = 32;

// The AVX-512 kernels hand inputs shorter than one of their steps (48 bytes
// in, 64 characters) to the AVX2 ones, so they are worth calling from the
// same sizes.
inline constexpr std::size_t kAvx512EncodeMinBytes = kAvx2EncodeMinBytes;
inline constexpr std::size_t kAvx512DecodeMinChars = kAvx2DecodeMinChars;

// An AVX-512 call whose input and output together are this large stores
// its output past the caches, which could not hold both: the input then
// stays in them. Measured on Zen 5 with a 32 MiB last-level cache, against
// the same kernels storing normally: 1.15-1.4x faster encoding and 1.3-1.6x
// decoding from 12 to 24 MiB; at 8 MiB decoding gained 1.1x but encoding lost
// 1.2x, and below that both lost.
inline constexpr std::size_t kAvx512StreamingMinBytes = std::size_t{24} << 20;

} // namespace velmorantix::base64
