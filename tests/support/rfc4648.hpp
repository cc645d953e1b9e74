// A plain RFC 4648 Base64 encoder and strict decoder, written independently
// of the module (a bit accumulator rather than groups of three), to compare
// the module's codec with.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::testing {

inline std::string Rfc4648Encode(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    unsigned long accumulator = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        accumulator = (accumulator << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += digits[(accumulator >> bits) & 63];
        }
    }
    if (bits > 0) {
        text += digits[(accumulator << (6 - bits)) & 63];
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

// Nothing for text that is not canonical padded Base64.
inline std::optional<std::string> Rfc4648Decode(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    unsigned long accumulator = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else {
            return std::nullopt;
        }
        if (padding != 0) {
            return std::nullopt;
        }
        accumulator = (accumulator << 6) | static_cast<unsigned long>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return padding <= 2 ? std::optional<std::string>(bytes) : std::nullopt;
}

} // namespace velmorantix::testing
