#include <cstdint>

#include "codec/base64.hpp"
#include "codec/base64_fast_tables.hpp"
#include "codec/base64_paths.hpp"
#include "codec/base64_tables.hpp"

namespace velmorantix {

namespace {

// The last one or two bytes: a partial group, padded with "=". The pair
// table's entry for 12 bits gives two characters, the second of an entry
// below 64 one.
void EncodeTail(const std::uint8_t* in, std::size_t n, char* out) {
    const unsigned b0 = in[0];
    const unsigned b1 = n > 1 ? in[1] : 0;
    const unsigned first = base64::kEncodePairs[(b0 << 4) | (b1 >> 4)];
    out[0] = static_cast<char>(first);
    out[1] = static_cast<char>(first >> 8);
    out[2] = n > 1 ? static_cast<char>(base64::kEncodePairs[(b1 & 15) << 2] >> 8) : '=';
    out[3] = '=';
}

// The whole 3-byte groups, on the chosen path's kernel when the input is
// long enough for it.
std::size_t EncodeGroups(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    return base64::RunKernel<&base64::Kernels::encode, &base64::Kernels::encodeMinBytes>(in, n,
                                                                                         out);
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
