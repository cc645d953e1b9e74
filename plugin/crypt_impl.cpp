/*
 * Connects the service's slots to the cipher and the Base64 codec, passing arguments and results
 * through unchanged.
 */
#include "plugin/crypt_impl.hpp"

#include "cipher/des_cipher.hpp"
#include "codec/base64.hpp"
#include "velmorantix/string_abi.hpp"

namespace velmorantix {

// A null out asks for the padded size, so 13 input bytes give 16.
std::int32_t CCryptImpl::Encrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                                 const std::uint8_t* key, std::int32_t keyLen) noexcept {
    CDesCipher cipher;
    return cipher.EncryptPadded(in, inLen, out, key, keyLen);
}

std::int32_t CCryptImpl::Decrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                                 const std::uint8_t* key, std::int32_t keyLen) noexcept {
    CDesCipher cipher;
    return cipher.DecryptBuffer(in, inLen, out, key, keyLen);
}

// Unlike the cipher slots this is not noexcept, so std::bad_alloc can reach the caller.
std::string CCryptImpl::Base64Encode(const std::string& bytes) {
    CBase64 codec;
    return codec.Encode(bytes);
}

std::string CCryptImpl::Base64Decode(const std::string& text) {
    CBase64 codec;
    return codec.Decode(text);
}

} // namespace velmorantix
