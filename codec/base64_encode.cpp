#include <cstdint>

#include "codec/base64.hpp"
#include "codec/base64_tables.hpp"

namespace velmorantix {

std::string CBase64::Encode(const std::string& bytes) const {
    const std::string& alphabet = base64::Alphabet();
    const std::size_t n = bytes.size();
    std::string text;
    text.reserve(2 * n);
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const bool has1 = i + 1 < n;
        const bool has2 = i + 2 < n;
        const unsigned b1 = has1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = has2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        text.push_back(alphabet[b0 >> 2]);
        text.push_back(alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        text.push_back(has1 ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=');
        text.push_back(has2 ? alphabet[b2 & 63] : '=');
    }
    return text;
}

} // namespace velmorantix
