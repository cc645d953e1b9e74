#include <cstdint>

#include "codec/base64.hpp"
#include "codec/base64_kernels.hpp"
#include "codec/base64_paths.hpp"
#include "codec/base64_tables.hpp"
#include "dispatch/implementation.hpp"

namespace velmorantix {

namespace {

// The last one or two bytes: a partial group, padded with "=".
void EncodeTail(const std::uint8_t* in, std::size_t n, char* out) {
    const std::string& alphabet = base64::Alphabet();
    const unsigned b0 = in[0];
    const unsigned b1 = n > 1 ? in[1] : 0;
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[2] = n > 1 ? alphabet[(b1 & 15) << 2] : '=';
    out[3] = '=';
}

// The whole 3-byte groups, on the chosen path's kernel when the input is
// long enough for it.
std::size_t EncodeGroups(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    if (n >= base64::kLeastEncodeMinBytes) {
        const base64::Kernels& kernels = base64::KernelsOf(dispatch::Selected());
        if (n >= kernels.encodeMinBytes) {
            return kernels.encode(in, n, out);
        }
    }
    return base64::EncodeGroupsPortable(in, n, out);
}

} // namespace

std::string CBase64::Encode(const std::string& bytes) const {
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string text;
    // Sized without zero-filling: every character is written below.
    const std::size_t size = (n + 2) / 3 * 4;
    text.resize_and_overwrite(size, [&](char* out, std::size_t) {
        const std::size_t done = EncodeGroups(in, n, out);
        if (done < n) {
            EncodeTail(in + done, n - done, out + done / 3 * 4);
        }
        return size;
    });
    return text;
}

} // namespace velmorantix
