// ReferenceDesCipher: the cipher as first written, one byte per bit, kept in
// the test tree as the oracle the module's engine is held to. Its behaviour
// must not change.
//
// A 64-bit block cipher on the DES tables and round structure, keyed with up
// to 16 bytes: single mode for keys of up to 8 bytes, two-key triple mode
// (encrypt-decrypt-encrypt) for longer ones, every block on its own. It is not
// byte-compatible with standard DES; it differs in exactly three places:
//   A. bits are taken from and put into bytes least significant bit first
//      (the standard starts with the most significant bit);
//   B. each S-box result is written least significant bit first;
//   C. the halves are not exchanged after the sixteenth round.
//
// Representation: every bit quantity (block, half, key, round key) is an
// array of bytes, one byte per bit, each 0 or 1. Element i of an array
// unpacked from bytes is bit (i mod 8), value 1 << (i mod 8), of byte i / 8.
//
// One context serves one call: it is built on the caller's stack, and its
// destructor wipes every key bit and block bit it held.
#pragma once

#include <cstdint>

namespace velmorantix::testing {

class ReferenceDesCipher {
public:
    ReferenceDesCipher() = default;
    ~ReferenceDesCipher();

    ReferenceDesCipher(const ReferenceDesCipher&) = delete;
    ReferenceDesCipher& operator=(const ReferenceDesCipher&) = delete;

    // Encrypts inLen bytes of in, zero-padded to whole blocks, into out.
    // out null: returns the padded size (a size query; in and key unread).
    // Otherwise returns 0, -1 on bad arguments (inLen <= 0 or above
    // 0x7FFFFFF8, in or key null, keyLen negative) or -2 when the padded copy
    // of the input cannot be allocated. out may equal in. Writes nothing to
    // out on failure; never throws.
    std::int32_t EncryptPadded(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                               const std::uint8_t* key, std::int32_t keyLen) noexcept;

    // Decrypts inLen bytes (whole blocks) of in into out, which may equal in.
    // Returns 0, or -1 on bad arguments (inLen <= 0 or not a multiple of 8,
    // in, out or key null, keyLen negative), writing nothing to out then.
    std::int32_t DecryptBuffer(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                               const std::uint8_t* key, std::int32_t keyLen) noexcept;

private:
    static constexpr int kEncrypt = 0;
    static constexpr int kDecrypt = 1;

    using RoundKeys = std::uint8_t[16][48];

    // Transforms size bytes (a positive multiple of 8) from in to out, block
    // by block, after loading the key. False, with out untouched, when a
    // pointer is null, keyLen is negative or size is not whole blocks.
    bool Run(std::uint8_t* out, const std::uint8_t* in, std::int32_t size, const std::uint8_t* key,
             std::int32_t keyLen, int direction) noexcept;

    // Zero-extends the key to 16 bytes (bytes past the 16th are not read),
    // builds roundKeys1 from bytes 0-7 and, for keyLen above 8, roundKeys2
    // from bytes 8-15 with triple set.
    void LoadKey(const std::uint8_t* key, std::int32_t keyLen) noexcept;

    // The 16 round keys of the 8 key bytes: PC-1, then per round a left
    // rotation of C and D and PC-2.
    void BuildRoundKeys(const std::uint8_t* bytes8, RoundKeys& dest) noexcept;

    // One block, encrypt (direction 0) or decrypt (non-zero). Reads all of
    // in before writing out, so out may equal in.
    void TransformBlock(std::uint8_t* out, const std::uint8_t* in, const RoundKeys& keys,
                        int direction) noexcept;

    // half = P(S(E(half) xor k)), in place.
    void RoundFunction(std::uint8_t* half, const std::uint8_t* k) noexcept;

    // The eight S-boxes: 48 cells in, 32 cells out.
    void Substitute(std::uint8_t* out, const std::uint8_t* in) noexcept;

    // dest[j] = source[table[j] - 1] for j < n, through scratch, so source and
    // dest may be the same array.
    void Permute(const std::uint8_t* table, int n, const std::uint8_t* source,
                 std::uint8_t* dest) noexcept;

    RoundKeys roundKeys1{};
    RoundKeys roundKeys2{};
    bool triple = false;
    std::uint8_t scratch[256]{};
    std::uint8_t keyBuffer[16]{};
    std::uint8_t keyBits[64]{};
    std::uint8_t state[64]{}; // L is cells 0-31, R is cells 32-63
    std::uint8_t savedHalf[32]{};
    std::uint8_t expanded[48]{};
};

} // namespace velmorantix::testing
