#include <cstdint>

#include "codec/base64.hpp"
#include "codec/base64_paths.hpp"
#include "codec/base64_tables.hpp"

namespace velmorantix {

namespace {

// The low 8 bits of the reverse entry: 0-63, or 0xFF outside the alphabet.
inline unsigned ValueOf(const std::uint32_t* reverse, char c) noexcept {
    return static_cast<std::uint8_t>(reverse[static_cast<unsigned char>(c)]);
}

// The group at text[i..] by the exact lenient rules, appending to out; false
// when a "=" in its third or fourth place ends the decode. Past the end of
// the text stands the string's terminating NUL, which reads as 0xFF.
bool DecodeGroupExactly(const std::string& text, std::size_t i, std::uint8_t*& out) noexcept {
    const std::uint32_t* reverse = base64::ReverseTable();
    const std::size_t n = text.size();
    const unsigned a = ValueOf(reverse, text[i]);
    const unsigned b = ValueOf(reverse, text[i + 1]);
    *out++ = static_cast<std::uint8_t>((a << 2) | ((b >> 4) & 3));
    unsigned c = 0;
    if (i + 2 < n) {
        if (text[i + 2] == '=') {
            return false;
        }
        c = ValueOf(reverse, text[i + 2]);
        *out++ = static_cast<std::uint8_t>((b << 4) | ((c >> 2) & 15));
    }
    if (i + 3 < n) {
        if (text[i + 3] == '=') {
            return false;
        }
        const unsigned d = ValueOf(reverse, text[i + 3]);
        *out++ = static_cast<std::uint8_t>((c << 6) | d);
    }
    return true;
}

// The clean groups at the start of in, on the chosen path's kernel when the
// input is long enough for it.
std::size_t DecodeCleanGroups(const char* in, std::size_t n, std::uint8_t* out) noexcept {
    return base64::RunKernel<&base64::Kernels::decode, &base64::Kernels::decodeMinChars>(in, n,
                                                                                         out);
}

} // namespace

std::string CBase64::Decode(const std::string& text) const {
    const std::size_t n = text.size();
    std::string bytes;
    // At most 3 bytes a group; the true size is set once decoding is done.
    bytes.resize_and_overwrite((n + 3) / 4 * 3, [&](char* buffer, std::size_t) {
        auto* out = reinterpret_cast<std::uint8_t*>(buffer);
        std::size_t i = 0;
        while (i < n) {
            // The fast path takes clean groups; the exact rules take the
            // first group it leaves, then the fast path tries again.
            const std::size_t clean = DecodeCleanGroups(text.data() + i, n - i, out);
            i += clean;
            out += clean / 4 * 3;
            if (i >= n || !DecodeGroupExactly(text, i, out)) {
                break;
            }
            i += 4;
        }
        return static_cast<std::size_t>(out - reinterpret_cast<std::uint8_t*>(buffer));
    });
    return bytes;
}

} // namespace velmorantix
