// CBase64: the service's Base64 codec. Stateless; built on the stack around
// one call.
#pragma once

#include <string>

namespace velmorantix {

class CBase64 {
public:
    // Standard alphabet with "=" padding and no line breaks: 4 * ceil(n / 3)
    // characters for n bytes.
    std::string Encode(const std::string& bytes) const;

    // Lenient decoding; never fails. Per group of four characters, each
    // character outside the alphabet counts as the value 0xFF (it is neither
    // skipped nor rejected), "=" in a group's third or fourth place ends the
    // whole decode, a missing character at the very end counts as 0xFF, and
    // the pieces are combined in 8-bit arithmetic. So unpadded text decodes
    // like padded text and a lone last character yields one byte.
    std::string Decode(const std::string& text) const;
};

} // namespace velmorantix
