// The portable fast paths: table lookups of 12 bits at a time to encode, and
// of whole characters into pre-shifted 24-bit pieces to decode.

#include <cstring>

#include "codec/base64_fast_tables.hpp"
#include "codec/base64_kernels.hpp"

namespace velmorantix::base64::portable {

std::size_t EncodeGroups(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const std::uint32_t bits =
            (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        // Four characters in one store, first character at the lowest address.
        const std::uint32_t pairs =
            kEncodePairs[bits >> 12] | (std::uint32_t{kEncodePairs[bits & 0xFFF]} << 16);
        unsigned char chars[4] = {
            static_cast<unsigned char>(pairs), static_cast<unsigned char>(pairs >> 8),
            static_cast<unsigned char>(pairs >> 16), static_cast<unsigned char>(pairs >> 24)};
        std::memcpy(out, chars, 4);
    }
    return i;
}

std::size_t DecodeCleanGroups(const char* in, std::size_t n, std::uint8_t* out) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(in);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4, out += 3) {
        const std::uint32_t bits = kDecodeShifted[0][s[i]] | kDecodeShifted[1][s[i + 1]] |
                                   kDecodeShifted[2][s[i + 2]] | kDecodeShifted[3][s[i + 3]];
        if (bits & kIrregular) {
            break;
        }
        out[0] = static_cast<std::uint8_t>(bits >> 16);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits);
    }
    return i;
}

} // namespace velmorantix::base64::portable
