// ICryptService: the module's cipher service.
//
// Frozen: slots 2 to 5 follow the two slots of IBaseInterface in this order.
// The service holds no state; its operations may run on several threads at
// once. It never changes the plugin's last-result code.
//
// The block cipher is a 64-bit DES-based cipher that is deliberately not
// byte-compatible with standard DES. Keys of 0 to 8 bytes select single mode
// (the key zero-extended to 8 bytes); 9 to 16 bytes select two-key triple
// mode, encrypt-decrypt-encrypt (the second key zero-extended); bytes beyond
// the 16th are ignored. Blocks are processed independently (codebook order)
// and the plaintext is padded with zero bytes to a multiple of 8. Ciphertext
// carries no header, length or padding marker.
//
// Slots 4 and 5 pass std::string by value and by reference, so a host must be
// built against the same C++ standard library (and string ABI) as the module;
// string_abi.hpp, included here, stops the build of a host that is not.
#pragma once

#include <cstdint>
#include <string>

#include "velmorantix/base_interface.hpp"
#include "velmorantix/result_codes.hpp"
#include "velmorantix/string_abi.hpp"

namespace velmorantix {

// The identifier to pass to IBasePlugin::QueryService for this service.
inline constexpr std::int32_t CRYPT_SERVICE_ID = 1;

class ICryptService : public IBaseInterface {
public:
    // Slot 2. Encrypts inLen bytes of in under key[0..keyLen).
    //
    // With out null this is a size query: it returns the padded size,
    // ceil(inLen / 8) * 8, looking at neither in nor key. Otherwise out must
    // have room for that many bytes (it may equal in, given the room), and the
    // result is 0 with out holding the ciphertext.
    //
    // -1: inLen <= 0 or above kMaxBufferLength (size query included); in or
    //     key null; keyLen negative.
    // -2: out of memory.
    // A failed call writes nothing to out. No exception leaves this call.
    virtual std::int32_t Encrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                                 const std::uint8_t* key, std::int32_t keyLen) = 0;

    // Slot 3. Decrypts inLen bytes of in into out (which may equal in) under
    // the key, and returns 0. The plaintext keeps the zero fill that
    // encryption added; the caller knows how much of it is data.
    //
    // -1: inLen <= 0 or not a multiple of 8; in, out or key null; keyLen
    //     negative. There is no size query: the output is inLen bytes.
    // A failed call writes nothing to out.
    virtual std::int32_t Decrypt(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                                 const std::uint8_t* key, std::int32_t keyLen) = 0;

    // Slot 4. Base64 text (standard alphabet, "=" padding, no line breaks) of
    // the bytes, 4 * ceil(n / 3) characters.
    virtual std::string Base64Encode(const std::string& bytes) = 0;

    // Slot 5. The bytes of Base64 text, decoded leniently: it never fails.
    // Characters outside the alphabet are not skipped; each one counts as a
    // character of value 0xFF. "=" in the third or fourth place of a group of
    // four ends the decode there; elsewhere it is a foreign character. Text
    // whose padding is missing decodes like padded text, and a lone trailing
    // character still yields one byte.
    virtual std::string Base64Decode(const std::string& text) = 0;

protected:
    ~ICryptService() = default;
};

static_assert(sizeof(ICryptService) == sizeof(void*), "one vtable pointer, no data");

} // namespace velmorantix
