// Encrypting and decrypting whole buffers, of any length: in pieces the
// module takes.
#include <cstdint>

#include "capi/handles.hpp"

namespace {

using velmorantix::host::Cipher;
using velmorantix::host::detail::kMaxCallLength;

std::uint8_t* Writable(void* out) noexcept {
    return static_cast<std::uint8_t*>(out);
}

const std::uint8_t* Readable(const void* data) noexcept {
    return static_cast<const std::uint8_t*>(data);
}

} // namespace

extern "C" {

velmorantix_result velmorantix_encrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length, void* out,
                                       size_t out_capacity, size_t* out_length) {
    using namespace velmorantix::capi;
    return Producing(module, data, length, out_length, "data", [&] {
        if (auto failed = BadKey(key, key_length)) {
            return *failed;
        }
        const std::size_t needed = velmorantix::host::CheckedPaddedSize(length);
        if (auto done = SizeQueryOrShortRoom(out, out_capacity, needed, out_length)) {
            return *done;
        }
        const auto keyBytes = Bytes(key, key_length);
        velmorantix::host::detail::InPieces(
            Readable(data), length, Writable(out), kMaxCallLength,
            [&](const std::uint8_t* in, std::size_t n, std::uint8_t* to) {
                module->cipher.encryptInto({in, n}, {to, Cipher::PaddedSize(n)}, keyBytes);
            });
        *out_length = needed;
        return VELMORANTIX_OK;
    });
}

velmorantix_result velmorantix_decrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length,
                                       int keep_padding, void* out, size_t out_capacity,
                                       size_t* out_length) {
    using namespace velmorantix::capi;
    return Producing(module, data, length, out_length, "data", [&] {
        if (auto failed = BadKey(key, key_length)) {
            return *failed;
        }
        Cipher::CheckCiphertextLength(length);
        const std::size_t needed = velmorantix::host::DecryptedSize(length);
        if (auto done = SizeQueryOrShortRoom(out, out_capacity, needed, out_length)) {
            return *done;
        }
        const auto keyBytes = Bytes(key, key_length);
        velmorantix::host::detail::InPieces(
            Readable(data), length, Writable(out), kMaxCallLength,
            [&](const std::uint8_t* in, std::size_t n, std::uint8_t* to) {
                module->cipher.decryptInto({in, n}, {to, n}, keyBytes, true);
            });
        *out_length = keep_padding != 0
                          ? length
                          : velmorantix::host::LengthWithoutZeroFill({Writable(out), length});
        return VELMORANTIX_OK;
    });
}

} // extern "C"
