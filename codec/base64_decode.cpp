#include <cstdint>

#include "codec/base64.hpp"
#include "codec/base64_tables.hpp"

namespace velmorantix {

namespace {

// The low 8 bits of the reverse entry: 0-63, or 0xFF outside the alphabet.
inline std::uint8_t ValueOf(const std::uint32_t* reverse, char c) noexcept {
    return static_cast<std::uint8_t>(reverse[static_cast<unsigned char>(c)]);
}

inline char Byte(unsigned value) noexcept { return static_cast<char>(value & 0xFF); }

} // namespace

std::string CBase64::Decode(const std::string& text) const {
    const std::uint32_t* reverse = base64::ReverseTable();
    const std::size_t n = text.size();
    std::string bytes;
    bytes.reserve(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const unsigned a = ValueOf(reverse, text[i]);
        // Past the end stands the string's terminating NUL, which reads 0xFF.
        const unsigned b = ValueOf(reverse, text[i + 1]);
        bytes.push_back(Byte((a << 2) | ((b >> 4) & 3)));
        unsigned c = 0;
        if (i + 2 < n) {
            if (text[i + 2] == '=') {
                break;
            }
            c = ValueOf(reverse, text[i + 2]);
            bytes.push_back(Byte((b << 4) | ((c >> 2) & 15)));
        }
        if (i + 3 < n) {
            if (text[i + 3] == '=') {
                break;
            }
            const unsigned d = ValueOf(reverse, text[i + 3]);
            bytes.push_back(Byte((c << 6) | d));
        }
    }
    return bytes;
}

} // namespace velmorantix
