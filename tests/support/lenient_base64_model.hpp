// A deliberately plain model of the module's lenient Base64 decoding, kept
// in the test tree as the oracle every faster decoder is held to. It looks
// characters up by range instead of through a table and treats each group of
// four as a whole.
//
// Rules: each character outside the alphabet (including "=" in a group's
// first two places, NUL and every byte from 0x80 up) has the value 0xFF; a
// position past the end of the text has the value 0xFF; "=" in a group's
// third or fourth place ends the whole decode; the pieces are combined in
// 8-bit arithmetic.
#pragma once

#include <string>

namespace velmorantix::testing {

inline unsigned PlainBase64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26u;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52u;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0xFF;
}

inline std::string LenientBase64DecodeModel(const std::string& text) {
    const std::size_t n = text.size();
    std::string out;
    for (std::size_t g = 0; g < n; g += 4) {
        unsigned v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            v[k] = g + k < n ? PlainBase64Value(static_cast<unsigned char>(text[g + k])) : 0xFF;
        }
        out += static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 3)) & 0xFF);
        if (g + 2 >= n || text[g + 2] == '=') {
            break;
        }
        out += static_cast<char>(((v[1] << 4) | ((v[2] >> 2) & 15)) & 0xFF);
        if (g + 3 >= n || text[g + 3] == '=') {
            break;
        }
        out += static_cast<char>(((v[2] << 6) | v[3]) & 0xFF);
    }
    return out;
}

} // namespace velmorantix::testing
