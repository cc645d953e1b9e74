/*
 * Runs a DES-like block cipher over whole 8-byte blocks, on arrays that hold one bit per byte.
 * Encryption first makes a zero-padded heap copy, while decryption reads the caller's input
 * directly; both then go through Run, which checks the arguments, expands the key and sends each
 * block through one or three passes. The passes share member arrays for round keys, block state
 * and scratch space, so the key must be loaded first and one object cannot serve two calls at
 * once.
 */
#include "reference/reference_des_cipher.hpp"

#include <cstring>
#include <new>

#include "cipher/des_tables.hpp"
#include "cipher/secure_wipe.hpp"

namespace velmorantix::testing {

namespace {

// The largest multiple of 8 in a signed 32-bit integer. Adding 7 gives 0x7FFFFFFF, so rounding up
// cannot overflow.
constexpr std::int32_t kMaxInputLength = 0x7FFFFFF8;

// Difference A: cell i is bit (i mod 8) of byte i / 8, least significant first.
void UnpackBits(const std::uint8_t* bytes, int count, std::uint8_t* cells) noexcept {
    for (int i = 0; i < count * 8; ++i) {
        cells[i] = (bytes[i / 8] >> (i % 8)) & 1;
    }
}

// Clears the bytes first because each bit is ORed in. Cells must be 0 or 1; a larger value would
// spill into neighbouring bits.
void PackBits(const std::uint8_t* cells, int count, std::uint8_t* bytes) noexcept {
    std::memset(bytes, 0, static_cast<std::size_t>(count));
    for (int i = 0; i < count * 8; ++i) {
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (cells[i] << (i % 8)));
    }
}

// k may be at most 2, the room in first. The remaining cells overlap their destination, hence
// memmove; for k = 1, cell 0 ends up at index 27.
void RotateLeft28(std::uint8_t* half, int k) noexcept {
    std::uint8_t first[2];
    std::memcpy(first, half, static_cast<std::size_t>(k));
    std::memmove(half, half + k, static_cast<std::size_t>(28 - k));
    std::memcpy(half + 28 - k, first, static_cast<std::size_t>(k));
}

} // namespace

ReferenceDesCipher::~ReferenceDesCipher() {
    // Every field is key or block material (or the mode it implies). Plain
    // stores here would be dead at the end of the object's life and removed.
    SecureWipe(this, sizeof *this);
}

std::int32_t ReferenceDesCipher::EncryptPadded(const std::uint8_t* in, std::int32_t inLen,
                                               std::uint8_t* out, const std::uint8_t* key,
                                               std::int32_t keyLen) noexcept {
    if (inLen <= 0 || inLen > kMaxInputLength) {
        return -1;
    }
    // 13 bytes round to 20 / 8 * 8 = 16, while 16 bytes stay 16: a full last block gains no
    // padding block.
    const std::int32_t size = (inLen + 7) / 8 * 8;
    if (out == nullptr) {
        return size;
    }
    // Checked before the copy is made so that every argument fault is -1,
    // whatever the allocator would have said.
    if (in == nullptr || key == nullptr || keyLen < 0) {
        return -1;
    }
    std::uint8_t* buffer = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)];
    if (buffer == nullptr) {
        return -2;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::memcpy(buffer, in, static_cast<std::size_t>(inLen));
    const bool ok = Run(out, buffer, size, key, keyLen, kEncrypt);
    // The copy holds plaintext, so it is wiped before release whether or not Run succeeded.
    SecureWipe(buffer, static_cast<std::size_t>(size));
    delete[] buffer;
    return ok ? 0 : -1;
}

std::int32_t ReferenceDesCipher::DecryptBuffer(const std::uint8_t* in, std::int32_t inLen,
                                               std::uint8_t* out, const std::uint8_t* key,
                                               std::int32_t keyLen) noexcept {
    return Run(out, in, inLen, key, keyLen, kDecrypt) ? 0 : -1;
}

bool ReferenceDesCipher::Run(std::uint8_t* out, const std::uint8_t* in, std::int32_t size,
                             const std::uint8_t* key, std::int32_t keyLen, int direction) noexcept {
    if (out == nullptr || in == nullptr || key == nullptr) {
        return false;
    }
    // Only whole blocks: a partial block would be read past the input's end
    // and written past the caller's buffer.
    if (keyLen < 0 || size <= 0 || size % 8 != 0) {
        return false;
    }
    LoadKey(key, keyLen);
    const int opposite = direction == kEncrypt ? kDecrypt : kEncrypt;
    const std::int32_t blocks = size / 8;
    for (std::int32_t k = 0; k < blocks; ++k) {
        const std::uint8_t* p = in + 8 * static_cast<std::size_t>(k);
        std::uint8_t* q = out + 8 * static_cast<std::size_t>(k);
        TransformBlock(q, p, roundKeys1, direction);
        if (triple) {
            TransformBlock(q, q, roundKeys2, opposite);
            TransformBlock(q, q, roundKeys1, direction);
        }
    }
    return true;
}

void ReferenceDesCipher::LoadKey(const std::uint8_t* key, std::int32_t keyLen) noexcept {
    std::memset(keyBuffer, 0, sizeof keyBuffer);
    std::memcpy(keyBuffer, key, static_cast<std::size_t>(keyLen < 16 ? keyLen : 16));
    BuildRoundKeys(keyBuffer, roundKeys1);
    // A 9-byte key already selects triple mode: its last byte starts the second key, whose other
    // seven bytes are zero.
    triple = keyLen > 8;
    if (triple) {
        BuildRoundKeys(keyBuffer + 8, roundKeys2);
    }
}

void ReferenceDesCipher::BuildRoundKeys(const std::uint8_t* bytes8, RoundKeys& dest) noexcept {
    UnpackBits(bytes8, 8, keyBits);
    Permute(des::PC1, 56, keyBits, keyBits);
    for (int round = 0; round < 16; ++round) {
        // The rotations accumulate from round to round, so the rounds must be built in order. PC-2
        // writes to dest and leaves the rotated halves intact.
        RotateLeft28(keyBits, des::SHIFTS[round]);
        RotateLeft28(keyBits + 28, des::SHIFTS[round]);
        Permute(des::PC2, 48, keyBits, dest[round]);
    }
}

void ReferenceDesCipher::TransformBlock(std::uint8_t* out, const std::uint8_t* in,
                                        const RoundKeys& keys, int direction) noexcept {
    std::uint8_t* const left = state;
    std::uint8_t* const right = state + 32;
    UnpackBits(in, 8, state);
    Permute(des::IP, 64, state, state);
    if (direction == kEncrypt) {
        for (int r = 0; r < 16; ++r) {
            // RoundFunction overwrites right, whose old value must become the new left.
            std::memcpy(savedHalf, right, 32);
            RoundFunction(right, keys[r]);
            for (int i = 0; i < 32; ++i) {
                right[i] ^= left[i];
            }
            std::memcpy(left, savedHalf, 32);
        }
    } else {
        // Undoes the rounds from last to first: left holds the former right, so f(left) xor right
        // gives back the former left. Because encryption ends without an exchange, the halves
        // already stand where this loop needs them.
        for (int r = 15; r >= 0; --r) {
            std::memcpy(savedHalf, left, 32);
            RoundFunction(left, keys[r]);
            for (int i = 0; i < 32; ++i) {
                left[i] ^= right[i];
            }
            std::memcpy(right, savedHalf, 32);
        }
    }
    // Difference C: L and R go into IP^-1 as they stand, unexchanged.
    Permute(des::IP_INV, 64, state, state);
    PackBits(state, 8, out);
}

void ReferenceDesCipher::RoundFunction(std::uint8_t* half, const std::uint8_t* k) noexcept {
    Permute(des::E, 48, half, expanded);
    for (int i = 0; i < 48; ++i) {
        expanded[i] ^= k[i];
    }
    Substitute(half, expanded);
    Permute(des::P, 32, half, half);
}

void ReferenceDesCipher::Substitute(std::uint8_t* out, const std::uint8_t* in) noexcept {
    for (int b = 0; b < 8; ++b) {
        const std::uint8_t* x = in + static_cast<std::ptrdiff_t>(6 * b);
        // The outer two cells choose the row, the inner four the column: 1,0,1,1,0,1 gives row 3,
        // column 6. A table value of 13 would then be written as 1,0,1,1.
        const int row = 2 * x[0] + x[5];
        const int column = 8 * x[1] + 4 * x[2] + 2 * x[3] + x[4];
        const std::uint8_t v = des::SBOX[b][row][column];
        // Difference B: the result's least significant bit comes first.
        for (int j = 0; j < 4; ++j) {
            out[4 * b + j] = (v >> j) & 1;
        }
    }
}

void ReferenceDesCipher::Permute(const std::uint8_t* table, int n, const std::uint8_t* source,
                                 std::uint8_t* dest) noexcept {
    // Table entries count from 1, so an entry of 58 reads cell 57. n must not exceed the 256 cells
    // of scratch.
    for (int j = 0; j < n; ++j) {
        scratch[j] = source[table[j] - 1];
    }
    std::memcpy(dest, scratch, static_cast<std::size_t>(n));
}

} // namespace velmorantix::testing
