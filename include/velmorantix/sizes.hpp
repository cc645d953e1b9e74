// The host side's rules of size, each said once: the key limit, the block,
// the most one call of the module takes, the padded size of plaintext and
// its zero fill, and the lengths of Base64 text. The wrapper and the tool
// use them; the C library exports them (velmorantix_encrypted_size and the
// rest), which is where other languages take them from.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "velmorantix/constants.h"
#include "velmorantix/error.hpp"
#include "velmorantix/result_codes.hpp"

namespace velmorantix::host {

// The most key bytes the cipher uses; the wrapper refuses longer keys rather
// than let the extra bytes be ignored.
inline constexpr std::size_t kMaxKeyLength = VELMORANTIX_MAX_KEY_LENGTH;

namespace detail {

inline constexpr std::size_t kBlock = kBlockSize;
// The most bytes one call of the module takes: itself whole blocks.
inline constexpr std::size_t kMaxCallLength = kMaxBufferLength;
// The largest length whose padded size a size_t counts.
inline constexpr std::size_t kMaxPaddable = std::numeric_limits<std::size_t>::max() - (kBlock - 1);

// Base64 writes each group of 3 bytes (the last one short, or not) as 4
// characters.
inline constexpr std::uint64_t kGroupBytes = 3;
inline constexpr std::uint64_t kGroupCharacters = 4;
// The largest length whose Base64 text a size_t counts.
inline constexpr std::uint64_t kMaxEncodable =
    std::numeric_limits<std::size_t>::max() / kGroupCharacters * kGroupBytes;

inline std::string CountOfBytes(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace detail

// The ciphertext size of n bytes of plaintext: n rounded up to whole blocks
// (n at most detail::kMaxPaddable; CheckedPaddedSize refuses more).
constexpr std::size_t PaddedSize(std::size_t n) noexcept {
    return (n + (detail::kBlock - 1)) / detail::kBlock * detail::kBlock;
}

// The same, refusing a size that would not fit in a size_t.
inline std::size_t CheckedPaddedSize(std::size_t n) {
    if (n > detail::kMaxPaddable) {
        throw Error(Error::Kind::TooLarge,
                    "input of " + std::to_string(n) + " bytes cannot be padded");
    }
    return PaddedSize(n);
}

// The zero bytes that padding n bytes to whole blocks adds.
constexpr std::uint64_t ZeroFillOf(std::uint64_t n) noexcept {
    return (detail::kBlock - n % detail::kBlock) % detail::kBlock;
}

constexpr bool IsWholeBlocks(std::uint64_t n) noexcept {
    return n % detail::kBlock == 0;
}

// The whole blocks of n bytes, in bytes: n rounded down.
constexpr std::size_t WholeBlocksOf(std::size_t n) noexcept {
    return n / detail::kBlock * detail::kBlock;
}

// The room decrypting n bytes of ciphertext needs: n. The plaintext is no
// longer, and shorter by the zero fill where that is dropped.
constexpr std::size_t DecryptedSize(std::size_t n) noexcept {
    return n;
}

// How many bytes of a decrypted buffer are left once the zero fill of its
// last block (at most 7 trailing zero bytes) is dropped. Plaintext that
// itself ends in zero bytes loses them too: keep the padding to avoid that.
inline std::size_t LengthWithoutZeroFill(std::span<const std::uint8_t> plain) noexcept {
    std::size_t n = plain.size();
    const std::size_t floor = n >= detail::kBlock - 1 ? n - (detail::kBlock - 1) : 0;
    while (n > floor && plain[n - 1] == 0) {
        --n;
    }
    return n;
}

// The groups of Base64 text that n bytes make: one for every 3 bytes or part
// of them.
constexpr std::uint64_t Base64Groups(std::uint64_t n) noexcept {
    return n / detail::kGroupBytes + (n % detail::kGroupBytes != 0 ? 1 : 0);
}

// The length of the Base64 text of n bytes: 4 characters for every 3 bytes
// or part of them.
inline std::size_t Base64EncodedSize(std::uint64_t n) {
    if (n > detail::kMaxEncodable) {
        throw Error(Error::Kind::TooLarge,
                    "the text of " + std::to_string(n) + " bytes is too long to count");
    }
    return static_cast<std::size_t>(Base64Groups(n) * detail::kGroupCharacters);
}

// What n characters of the alphabet decode to in strict Base64: 3 bytes for
// every whole group, 1 or 2 for a last group of 2 or 3 characters.
constexpr std::uint64_t Base64DecodedLength(std::uint64_t n) noexcept {
    const std::uint64_t tail = n % detail::kGroupCharacters;
    return n / detail::kGroupCharacters * detail::kGroupBytes + (tail == 0 ? 0 : tail - 1);
}

// The most any text of n bytes decodes to: the module's lenient decoding,
// which takes every byte as a character and a lone last one as a byte.
constexpr std::size_t Base64DecodedBound(std::size_t n) noexcept {
    const bool lone = n % detail::kGroupCharacters == 1;
    return static_cast<std::size_t>(Base64DecodedLength(n)) + (lone ? 1 : 0);
}

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
