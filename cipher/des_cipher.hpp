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
// The context checks the arguments, loads the key, plans the call from the
// chosen path's row (cipher/des_paths.hpp) and wipes what it held. The
// forms are sibling engines with one shape (round keys in, blocks in,
// blocks out): the path's compact form takes inputs of a few blocks (up to
// the row's most for the mode); longer ones go in the path's bitsliced
// batches, and a few blocks left after whole batches go to the compact form
// again. No branch and no memory address depends on the key or the data.
//
// One context serves one call: it is built on the caller's stack, allocates
// nothing, and its destructor wipes every key bit and block bit it held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/des_compact.hpp"
#include "cipher/des_paths.hpp"
#include "cipher/direction.hpp"
#include "cipher/key_masks.hpp"
#include "velmorantix/constants.h"

namespace velmorantix {

class CDesCipher {
public:
    // User-provided, so that not even value-initialization zero-fills the
    // storage first.
    CDesCipher() noexcept {} // NOLINT(modernize-use-equals-default)
    ~CDesCipher();

    CDesCipher(const CDesCipher&) = delete;
    CDesCipher& operator=(const CDesCipher&) = delete;

    // Encrypts inLen bytes of in, zero-padded to whole blocks, into out.
    // out null: returns the padded size (a size query; in and key unread).
    // Otherwise returns 0, or -1 on bad arguments (inLen <= 0 or above
    // kMaxBufferLength, in or key null, keyLen negative). in and out may
    // overlap in any way: the result is what separate buffers would get.
    // Writes nothing to out on failure; never throws. It allocates nothing,
    // so the interface's -2 (out of memory) does not occur.
    std::int32_t EncryptPadded(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                               const std::uint8_t* key, std::int32_t keyLen) noexcept;

    // Decrypts inLen bytes (whole blocks) of in into out; they may overlap
    // in any way. Returns 0, or -1 on bad arguments (inLen <= 0 or not a
    // multiple of 8, in, out or key null, keyLen negative), writing nothing
    // to out then.
    std::int32_t DecryptBuffer(const std::uint8_t* in, std::int32_t inLen, std::uint8_t* out,
                               const std::uint8_t* key, std::int32_t keyLen) noexcept;

private:
    // Transforms ceil(length / 8) blocks from in to out, a final partial
    // block (encryption only) read as zero-padded. The arguments are
    // already checked.
    void Run(std::uint8_t* out, const std::uint8_t* in, std::size_t length, const std::uint8_t* key,
             std::int32_t keyLen, des::Direction direction) noexcept;

    // Bitsliced batches (and a compact tail of a few blocks after whole
    // ones), in an order in which none overwrites input that a later one
    // still reads.
    void RunBatches(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                    const std::uint8_t* key, std::int32_t keyLen, bool triple,
                    des::Direction direction, const des::Path& path,
                    const des::CompactForm& compact) noexcept;

    // Builds the compact engines' round keys of one 8-byte key.
    using CompactKeyExpansion = void (*)(const std::uint8_t*, des::compact::RoundKeys&) noexcept;

    // Zero-extends the key to 16 bytes (bytes past the 16th are not read)
    // and builds the round keys of bytes 0-7 and, in triple mode, of bytes
    // 8-15, in the forms the call takes: the bitsliced engines' masks
    // (sliced), the compact engines' (with compact, unless null), or both.
    void LoadKey(const std::uint8_t* key, std::int32_t keyLen, bool triple, bool sliced,
                 CompactKeyExpansion compact) noexcept;

    // The key-bit masks of the 8 key bytes and their complements.
    static void BuildRoundKeys(const std::uint8_t* bytes8, des::KeyMasks& dest) noexcept;

    // What every call sets (storageUsed: the bytes of storage its batches
    // worked in, 0 without batches), together so the destructor wipes it
    // with one call.
    struct CallState {
        std::uint8_t keyBuffer[VELMORANTIX_MAX_KEY_LENGTH];
        des::compact::Keys compactKeys;
        std::size_t storageUsed = 0;
    };

    // Left unset until used (every field is written before it is read), so a
    // small call does not zero-fill several KiB first; the destructor wipes
    // what the call used.
    CallState state;
    des::SlicedKeys slicedKeys;
    alignas(des::kStorageAlignment) std::byte storage[des::kStorageBytes];
};

} // namespace velmorantix
