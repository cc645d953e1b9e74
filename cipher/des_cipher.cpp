#include "cipher/des_cipher.hpp"

#include <bit>
#include <cstring>

#include "cipher/bit_transpose.hpp"
#include "cipher/des_key_schedule.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/secure_wipe.hpp"
#include "dispatch/implementation.hpp"

namespace velmorantix {

namespace {

constexpr std::int32_t kMaxInputLength = 0x7FFFFFF8;

std::uint64_t LoadLittleEndian(const std::uint8_t* p, std::size_t n) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (n == 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}

void StoreLittleEndian(std::uint64_t v, std::uint8_t* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Reads count blocks from block first on into words (the last block may be
// partial), the rest of the words zero.
void LoadBlocks(std::uint64_t* words, std::size_t capacity, const std::uint8_t* in,
                std::size_t length, std::size_t first, std::size_t count) noexcept {
    for (std::size_t k = 0; k < capacity; ++k) {
        words[k] = 0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t offset = 8 * (first + k);
        words[k] = LoadLittleEndian(in + offset, length - offset < 8 ? length - offset : 8);
    }
}

// Key-bit masks are already words on the portable path.
struct Same {
    std::uint64_t operator()(std::uint64_t mask) const noexcept { return mask; }
};

} // namespace

CDesCipher::~CDesCipher() {
    // Every field is key or block material (or the mode it implies). Plain
    // stores here would be dead at the end of the object's life and removed.
    // Storage of a path the call did not take holds nothing to wipe.
    if (batchUsed) {
        SecureWipe(roundKeys1, sizeof roundKeys1);
        SecureWipe(roundKeys2, sizeof roundKeys2);
        SecureWipe(lanes, sizeof lanes);
    }
    if (wideUsed) {
        SecureWipe(&wide, sizeof wide);
    }
    SecureWipe(&triple, sizeof triple);
    SecureWipe(keyBuffer, sizeof keyBuffer);
    SecureWipe(compactKeys1, sizeof compactKeys1);
    SecureWipe(compactKeys2, sizeof compactKeys2);
    SecureWipe(&batchUsed, sizeof batchUsed);
    SecureWipe(&wideUsed, sizeof wideUsed);
}

std::int32_t CDesCipher::EncryptPadded(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    if (inLen <= 0 || inLen > kMaxInputLength) {
        return -1;
    }
    const std::int32_t size = (inLen + 7) / 8 * 8;
    if (out == nullptr) {
        return size;
    }
    if (in == nullptr) {
        return -1;
    }
    return Run(out, in, inLen, key, keyLen, kEncrypt) ? 0 : -1;
}

std::int32_t CDesCipher::DecryptBuffer(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    // Only whole blocks: a partial block would be read past the input's end
    // and written past the caller's buffer.
    if (inLen % 8 != 0) {
        return -1;
    }
    return Run(out, in, inLen, key, keyLen, kDecrypt) ? 0 : -1;
}

bool CDesCipher::Run(std::uint8_t* out, const std::uint8_t* in, std::int32_t size,
                     const std::uint8_t* key, std::int32_t keyLen, int direction) noexcept {
    if (out == nullptr || in == nullptr || key == nullptr || keyLen < 0 || size <= 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(size);
    const std::size_t blocks = (length + 7) / 8;
    // Every choice of path depends on the length alone, which is public.
    const bool compact = blocks <= kCompactBlocks;
    LoadKey(key, keyLen, compact);
    if (compact) {
        for (std::size_t offset = 0; offset < length; offset += 8) {
            const std::uint64_t block =
                LoadLittleEndian(in + offset, length - offset < 8 ? length - offset : 8);
            StoreLittleEndian(
                des::compact::TransformBlock(block, compactKeys1, compactKeys2, triple, direction),
                out + offset);
        }
        return true;
    }
    batchUsed = true;
    // Long inputs go 256 blocks at a time where AVX2 is there; a remainder
    // of up to 64 blocks is cheaper in one portable batch.
    const bool avx2 = dispatch::Selected() == dispatch::Implementation::Avx2;
    wideUsed = avx2 && blocks > kLanes;
    std::size_t first = 0;
    while (avx2 && blocks - first > kLanes) {
        const std::size_t count = blocks - first < kWideLanes ? blocks - first : kWideLanes;
        const std::size_t offset = 8 * first;
        const std::size_t bytes = length - offset < 8 * count ? length - offset : 8 * count;
        des::avx2::TransformBatch(out + offset, in + offset, bytes, roundKeys1, roundKeys2, triple,
                                  direction, wide);
        first += count;
    }
    for (; first < blocks; first += kLanes) {
        const std::size_t count = blocks - first < kLanes ? blocks - first : kLanes;
        TransformBatch(out, in, length, first, count, direction);
    }
    return true;
}

void CDesCipher::TransformBatch(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                                std::size_t first, std::size_t count, int direction) noexcept {
    // Read the whole batch before writing any of it, so out may be in.
    LoadBlocks(lanes, kLanes, in, length, first, count);
    Transpose64(lanes);
    // The slices go through the rounds as they are (IP and IP^-1 are wiring).
    TransformBlock(roundKeys1, direction);
    if (triple) {
        TransformBlock(roundKeys2, direction == kEncrypt ? kDecrypt : kEncrypt);
        TransformBlock(roundKeys1, direction);
    }
    Transpose64(lanes);
    for (std::size_t k = 0; k < count; ++k) {
        StoreLittleEndian(lanes[k], out + 8 * (first + k));
    }
}

void CDesCipher::LoadKey(const std::uint8_t* key, std::int32_t keyLen, bool compact) noexcept {
    std::memset(keyBuffer, 0, sizeof keyBuffer);
    std::memcpy(keyBuffer, key, static_cast<std::size_t>(keyLen < 16 ? keyLen : 16));
    triple = keyLen > 8;
    if (compact) {
        des::compact::ExpandKey(keyBuffer, compactKeys1);
        if (triple) {
            des::compact::ExpandKey(keyBuffer + 8, compactKeys2);
        }
        return;
    }
    BuildRoundKeys(keyBuffer, roundKeys1);
    if (triple) {
        BuildRoundKeys(keyBuffer + 8, roundKeys2);
    }
}

void CDesCipher::BuildRoundKeys(const std::uint8_t* bytes8, RoundKeys& dest) noexcept {
    for (int bit = 0; bit < 64; ++bit) {
        // 0 - bit: all ones for a set key bit, without a branch.
        dest[bit] = Word{0} - ((bytes8[bit / 8] >> (bit % 8)) & 1u);
        dest[64 + bit] = ~dest[bit];
    }
}

void CDesCipher::TransformBlock(const RoundKeys& keys, int direction) noexcept {
    des::SlicedRounds(lanes, keys, direction, Same{});
}

} // namespace velmorantix
