// Encrypting and decrypting whole buffers, of any length: in pieces the
// module takes.
#include <cstdint>

#include "capi/handles.hpp"

namespace {

using velmorantix::host::Cipher;

// A whole-buffer call: the C checks and the key, then the room the output
// needs (roomOf, which checks the data's length) as a size query or against
// the room given, then transform(in, n, out) over the pieces.
template <typename RoomOf, typename Transform>
velmorantix_result WholeBuffer(const velmorantix_module* module, const void* data,
                               std::size_t length, const void* key, std::size_t keyLength,
                               void* out, std::size_t outCapacity, std::size_t* outLength,
                               RoomOf&& roomOf, Transform&& transform) {
    using namespace velmorantix::capi;
    return Producing(module, data, length, outLength, "data", [&] {
        if (auto failed = BadKey(key, keyLength)) {
            return *failed;
        }
        const std::size_t needed = roomOf();
        if (auto done = SizeQueryOrShortRoom(out, outCapacity, needed, outLength)) {
            return *done;
        }
        const auto keyBytes = Bytes(key, keyLength);
        auto* const to = static_cast<std::uint8_t*>(out);
        velmorantix::host::detail::InPieces(
            static_cast<const std::uint8_t*>(data), length, to,
            velmorantix::host::detail::kMaxCallLength,
            [&](const std::uint8_t* in, std::size_t n, std::uint8_t* piece) {
                transform(module->cipher, in, n, piece, keyBytes);
            });
        *outLength = needed;
        return VELMORANTIX_OK;
    });
}

} // namespace

extern "C" {

velmorantix_result velmorantix_encrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length, void* out,
                                       size_t out_capacity, size_t* out_length) {
    return WholeBuffer(
        module, data, length, key, key_length, out, out_capacity, out_length,
        [&] { return velmorantix::host::CheckedPaddedSize(length); },
        [](const Cipher& cipher, const std::uint8_t* in, std::size_t n, std::uint8_t* to,
           velmorantix::host::ByteView k) {
            cipher.encryptInto({in, n}, {to, Cipher::PaddedSize(n)}, k);
        });
}

velmorantix_result velmorantix_decrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length,
                                       int keep_padding, void* out, size_t out_capacity,
                                       size_t* out_length) {
    const velmorantix_result result = WholeBuffer(
        module, data, length, key, key_length, out, out_capacity, out_length,
        [&] {
            Cipher::CheckCiphertextLength(length);
            return velmorantix::host::DecryptedSize(length);
        },
        [](const Cipher& cipher, const std::uint8_t* in, std::size_t n, std::uint8_t* to,
           velmorantix::host::ByteView k) {
            cipher.decryptInto({in, n}, {to, n}, k, true);
        });
    // Decrypted, the zero fill is dropped from the length unless kept.
    if (result == VELMORANTIX_OK && out != nullptr && keep_padding == 0) {
        *out_length = velmorantix::host::LengthWithoutZeroFill(
            {static_cast<const std::uint8_t*>(out), *out_length});
    }
    return result;
}

} // extern "C"
