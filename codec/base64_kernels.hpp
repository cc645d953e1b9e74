// The bulk loops behind CBase64, one set per implementation. Each handles
// the regular middle of the data; CBase64 applies the exact rules to what is
// left (the encoder's last partial group, the decoder's irregular groups).
// The AVX2 loops exist where dispatch::IsBuilt(Implementation::Avx2) holds,
// the AVX-512 ones where dispatch::IsBuilt(Implementation::Avx512) does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::base64 {

// Encodes every whole 3-byte group of in, writing 4 characters a group to
// out. Returns the bytes consumed: n rounded down to a multiple of 3.
std::size_t EncodeGroupsPortable(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::size_t EncodeGroupsAvx2(const std::uint8_t* in, std::size_t n, char* out) noexcept;
std::size_t EncodeGroupsAvx512(const std::uint8_t* in, std::size_t n, char* out) noexcept;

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

// Decodes the groups of four characters at the start of in for as long as
// each is complete and made only of alphabet characters, writing 3 bytes a
// group to out; such groups decode the same under the lenient rules as under
// the strict ones. Returns the characters consumed, a multiple of 4; it
// stops at the first group that holds anything else or is incomplete. It may
// write scratch bytes past those it decodes, but never past 3 bytes for each
// whole group of four in n.
std::size_t DecodeCleanGroupsPortable(const char* in, std::size_t n, std::uint8_t* out) noexcept;
std::size_t DecodeCleanGroupsAvx2(const char* in, std::size_t n, std::uint8_t* out) noexcept;
std::size_t DecodeCleanGroupsAvx512(const char* in, std::size_t n, std::uint8_t* out) noexcept;

} // namespace velmorantix::base64
