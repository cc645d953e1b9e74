// Encrypting and decrypting whole buffers.
#include <cstdint>

#include "capi/handles.hpp"
#include "capi/pieces.hpp"

namespace {

using velmorantix::host::Cipher;

// The largest stretch passed on in one piece. Encryption pads each piece on its own, so every
// piece but the last has to be whole blocks; otherwise zero fill would land in the middle of the
// output.
constexpr auto kPiece = static_cast<std::size_t>(velmorantix::kMaxBufferLength);

std::uint8_t* Writable(void* out) noexcept {
    return static_cast<std::uint8_t*>(out);
}

const std::uint8_t* Readable(const void* data) noexcept {
    return static_cast<const std::uint8_t*>(data);
}

// The checks both directions share, in the order the header lists them.
std::optional<velmorantix_result> BadCipherCall(const velmorantix_module* module, const void* data,
                                                std::size_t length, const void* key,
                                                std::size_t keyLength,
                                                const std::size_t* outLength) {
    using namespace velmorantix::capi;
    // The key is looked at only after the module, data and outLength have passed, so a call with
    // several faults reports the earliest. An empty optional means the call may go on.
    if (auto failed = BadCall(module, data, length, outLength, "data")) {
        return failed;
    }
    return BadKey(key, keyLength);
}

} // namespace

extern "C" {

velmorantix_result velmorantix_encrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length, void* out,
                                       size_t out_capacity, size_t* out_length) {
    using namespace velmorantix::capi;
    return Guarded([&] {
        if (auto failed = BadCipherCall(module, data, length, key, key_length, out_length)) {
            return *failed;
        }
        // Output is whole 8-byte blocks, so 13 bytes of data need room for 16.
        const std::size_t needed = Cipher::CheckedPaddedSize(length);
        if (auto done = SizeQueryOrShortRoom(out, out_capacity, needed, out_length)) {
            return *done;
        }
        const auto keyBytes = Bytes(key, key_length);
        InPieces(Readable(data), length, Writable(out), kPiece,
                 [&](const std::uint8_t* in, std::size_t n, std::uint8_t* to) {
                     // Only the piece and the key are passed on, with no state from the piece
                     // before, so a long buffer depends on its blocks being encrypted
                     // independently of each other.
                     module->cipher.encryptInto({in, n}, {to, Cipher::PaddedSize(n)}, keyBytes);
                 });
        *out_length = needed;
        return VELMORANTIX_OK;
    });
}

// Without keep_padding only the reported length shrinks; the zero bytes stay in out. Plaintext
// that itself ends in zeros cannot be told from fill: "ab" and one zero byte, stored as 8 bytes,
// is reported as 2. Callers with such data need keep_padding and their own record of the length.
velmorantix_result velmorantix_decrypt(const velmorantix_module* module, const void* data,
                                       size_t length, const void* key, size_t key_length,
                                       int keep_padding, void* out, size_t out_capacity,
                                       size_t* out_length) {
    using namespace velmorantix::capi;
    return Guarded([&] {
        if (auto failed = BadCipherCall(module, data, length, key, key_length, out_length)) {
            return *failed;
        }
        // This runs ahead of the size query, so a bad length is refused even when only the size is
        // asked for.
        Cipher::CheckCiphertextLength(length);
        // The room must hold the full ciphertext length even if the fill is to be dropped, because
        // the fill is decrypted into out before it is measured.
        if (auto done = SizeQueryOrShortRoom(out, out_capacity, length, out_length)) {
            return *done;
        }
        const auto keyBytes = Bytes(key, key_length);
        InPieces(Readable(data), length, Writable(out), kPiece,
                 [&](const std::uint8_t* in, std::size_t n, std::uint8_t* to) {
                     // The fill is left in place here and measured once over the whole buffer
                     // afterwards, since zeros at the end of an inner piece can be plaintext.
                     module->cipher.decryptInto({in, n}, {to, n}, keyBytes, true);
                 });
        *out_length = keep_padding != 0
                          ? length
                          : velmorantix::host::LengthWithoutZeroFill({Writable(out), length});
        return VELMORANTIX_OK;
    });
}

} // extern "C"
