// CDesCipher: the block cipher behind the service's Encrypt and Decrypt.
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
// Representation: inputs of up to kCompactBlocks blocks go one block at a
// time through the compact engine (des_compact.hpp). Longer ones are
// bitsliced: up to 64 blocks are processed at once (256 on the AVX2 path);
// word i of a slice array holds bit i of every block, block k in bit k of
// the word.
// Block bit i is bit (i mod 8) of byte i / 8 (difference A), which is bit i
// of the block read as a little-endian 64-bit number. The permutations and
// the differences are wiring, the S-boxes are Boolean circuits and round
// keys are masks (all ones or all zeros per key bit), so no branch and no
// memory address depends on the key or the data.
//
// One context serves one call: it is built on the caller's stack, allocates
// nothing, and its destructor wipes every key bit and block bit it held.
#pragma once

#include <cstdint>

#include "cipher/des_avx2.hpp"
#include "cipher/des_bitslice.hpp"
#include "cipher/des_compact.hpp"

namespace velmorantix {

class CDesCipher {
public:
    CDesCipher() noexcept {}
    ~CDesCipher();

    CDesCipher(const CDesCipher&) = delete;
    CDesCipher& operator=(const CDesCipher&) = delete;

    // Encrypts inLen bytes of in, zero-padded to whole blocks, into out.
    // out null: returns the padded size (a size query; in and key unread).
    // Otherwise returns 0, or -1 on bad arguments (inLen <= 0 or above
    // 0x7FFFFFF8, in or key null, keyLen negative). out may equal in. Writes
    // nothing to out on failure; never throws. It allocates nothing, so the
    // interface's -2 (out of memory) does not occur.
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
    static constexpr std::size_t kCompactBlocks = 4; // at most, one at a time
    static constexpr std::size_t kLanes = 64;        // blocks a portable batch
    static constexpr std::size_t kWideLanes = des::avx2::kBatchBlocks;

    using Word = std::uint64_t;
    // The key bits as masks over all lanes (all ones or all zeros), then
    // their complements; the round keys are a fixed selection among them.
    using RoundKeys = Word[128];

    // Transforms ceil(size / 8) blocks from in to out after loading the key;
    // a final partial block (encryption only) is read as zero-padded. False,
    // with out untouched, when a pointer is null, keyLen is negative or size
    // is not positive.
    bool Run(std::uint8_t* out, const std::uint8_t* in, std::int32_t size, const std::uint8_t* key,
             std::int32_t keyLen, int direction) noexcept;

    // Zero-extends the key to 16 bytes (bytes past the 16th are not read),
    // sets triple for keyLen above 8 and builds the round keys of bytes 0-7
    // and, in triple mode, of bytes 8-15, in the form the call takes: the
    // compact engine's for compact calls, else roundKeys1 and roundKeys2.
    void LoadKey(const std::uint8_t* key, std::int32_t keyLen, bool compact) noexcept;

    // The key-bit masks of the 8 key bytes and their complements, from which
    // every round key is selected.
    void BuildRoundKeys(const std::uint8_t* bytes8, RoundKeys& dest) noexcept;

    // The 16 rounds on the 64 slices in lanes (IP and IP^-1 are wiring),
    // encrypt (direction 0) or decrypt (non-zero).
    void TransformBlock(const RoundKeys& keys, int direction) noexcept;

    // One batch of count (at most kLanes) blocks starting at block first:
    // read, sliced, transformed, unsliced and written.
    void TransformBatch(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                        std::size_t first, std::size_t count, int direction) noexcept;

    // Left unset until used (every field is written before it is read), so a
    // small call does not zero-fill some 6 KiB first; the destructor wipes
    // what the call used.
    bool triple = false;
    std::uint8_t keyBuffer[16];
    des::compact::RoundKeys compactKeys1;
    des::compact::RoundKeys compactKeys2;
    bool batchUsed = false;
    bool wideUsed = false;
    RoundKeys roundKeys1;
    RoundKeys roundKeys2;
    Word lanes[kLanes]; // blocks as little-endian words, then their slices
    des::avx2::BatchStorage wide;
};

} // namespace velmorantix
