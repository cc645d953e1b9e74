#include "cipher/des_cipher.hpp"

#include <algorithm>
#include <cstring>

#include "cipher/secure_wipe.hpp"
#include "dispatch/implementation.hpp"
#include "velmorantix/crypt_service.hpp"

namespace velmorantix {

namespace {

bool Usable(const std::uint8_t* in, const std::uint8_t* out, const std::uint8_t* key,
            std::int32_t keyLen) noexcept {
    return in != nullptr && out != nullptr && key != nullptr && keyLen >= 0;
}

// The batches of a long input. With AVX2: batches of 256 blocks as long as
// more than a portable batch is left, the last of them perhaps partial, and
// what remains (up to 64 blocks) in one portable batch; without it, portable
// batches of 64. A remainder of up to des::compact::kMaxBlocks blocks after
// whole batches goes to the compact engine instead, whose cost is a few
// blocks' worth rather than a whole batch's: 257 blocks cost little more
// than 256.
struct BatchPlan {
    enum class Kind { Wide, Portable, Compact };

    std::size_t blocks;
    std::size_t wideBatches = 0;
    std::size_t portableBatches = 0;
    std::size_t compactBlocks = 0;

    BatchPlan(std::size_t blockCount, bool avx2) noexcept : blocks(blockCount) {
        constexpr std::size_t kWide = des::avx2::kBatchBlocks;
        constexpr std::size_t kNarrow = des::portable::kBatchBlocks;
        const std::size_t whole = avx2 ? kWide : kNarrow;
        const std::size_t rest = blocks % whole;
        if (blocks > whole && rest <= des::compact::kMaxBlocks) {
            compactBlocks = rest;
        }
        if (avx2 && blocks > kNarrow) {
            wideBatches = blocks / kWide + (rest > kNarrow ? 1 : 0);
        }
        const std::size_t left = blocks - compactBlocks - std::min(wideBatches * kWide, blocks);
        portableBatches = (left + kNarrow - 1) / kNarrow;
    }

    std::size_t Count() const noexcept {
        return wideBatches + portableBatches + (compactBlocks > 0 ? 1 : 0);
    }
    Kind KindOf(std::size_t i) const noexcept {
        if (i < wideBatches) {
            return Kind::Wide;
        }
        return i < wideBatches + portableBatches ? Kind::Portable : Kind::Compact;
    }
    std::size_t FirstBlock(std::size_t i) const noexcept {
        const std::size_t wideEnd = wideBatches * des::avx2::kBatchBlocks;
        switch (KindOf(i)) {
        case Kind::Wide:
            return i * des::avx2::kBatchBlocks;
        case Kind::Portable:
            return wideEnd + (i - wideBatches) * des::portable::kBatchBlocks;
        case Kind::Compact:
            break;
        }
        return blocks - compactBlocks;
    }
    std::size_t Blocks(std::size_t i) const noexcept {
        switch (KindOf(i)) {
        case Kind::Wide:
            return std::min(blocks - FirstBlock(i), des::avx2::kBatchBlocks);
        case Kind::Portable:
            return std::min(blocks - FirstBlock(i), des::portable::kBatchBlocks);
        case Kind::Compact:
            break;
        }
        return compactBlocks;
    }
};

} // namespace

CDesCipher::~CDesCipher() {
    // Every field is key or block material (or the mode it implies). Plain
    // stores here would be dead at the end of the object's life and removed.
    // Storage of a form the call did not take holds nothing to wipe.
    if (batchUsed) {
        SecureWipe(&slicedKeys, sizeof slicedKeys);
        SecureWipe(&batch, sizeof batch);
    }
    if (wideUsed) {
        SecureWipe(&wide, sizeof wide);
    }
    SecureWipe(keyBuffer, sizeof keyBuffer);
    SecureWipe(&compactKeys, sizeof compactKeys);
    SecureWipe(&batchUsed, sizeof batchUsed);
    SecureWipe(&wideUsed, sizeof wideUsed);
}

std::int32_t CDesCipher::EncryptPadded(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    if (inLen <= 0 || inLen > kMaxBufferLength) {
        return kResultFailed;
    }
    const std::int32_t size = (inLen + (kBlockSize - 1)) / kBlockSize * kBlockSize;
    if (out == nullptr) {
        return size;
    }
    if (!Usable(in, out, key, keyLen)) {
        return kResultFailed;
    }
    Run(out, in, static_cast<std::size_t>(inLen), key, keyLen, des::Direction::Encrypt);
    return kResultOk;
}

std::int32_t CDesCipher::DecryptBuffer(const std::uint8_t* in, std::int32_t inLen,
                                       std::uint8_t* out, const std::uint8_t* key,
                                       std::int32_t keyLen) noexcept {
    // Only whole blocks: a partial block would be read past the input's end
    // and written past the caller's buffer.
    if (inLen <= 0 || inLen % kBlockSize != 0 || !Usable(in, out, key, keyLen)) {
        return kResultFailed;
    }
    Run(out, in, static_cast<std::size_t>(inLen), key, keyLen, des::Direction::Decrypt);
    return kResultOk;
}

void CDesCipher::Run(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                     const std::uint8_t* key, std::int32_t keyLen,
                     des::Direction direction) noexcept {
    // Every choice of form depends on the length alone, which is public.
    if (length <= 8 * des::compact::kMaxBlocks) {
        LoadKey(key, keyLen, false, true);
        des::compact::Transform(out, in, length, compactKeys, direction);
        return;
    }
    RunBatches(out, in, length, key, keyLen, direction);
}

void CDesCipher::RunBatches(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                            const std::uint8_t* key, std::int32_t keyLen,
                            des::Direction direction) noexcept {
    batchUsed = true;
    const bool avx2 = dispatch::Selected() == dispatch::Implementation::Avx2;
    const BatchPlan plan((length + 7) / 8, avx2);
    wideUsed = plan.wideBatches > 0;
    LoadKey(key, keyLen, true, plan.compactBlocks > 0);
    const auto run = [&](std::size_t i) {
        const std::size_t offset = 8 * plan.FirstBlock(i);
        const std::size_t bytes = std::min(length - offset, 8 * plan.Blocks(i));
        switch (plan.KindOf(i)) {
        case BatchPlan::Kind::Wide:
            if constexpr (dispatch::IsBuilt(dispatch::Implementation::Avx2)) {
                des::avx2::Transform(out + offset, in + offset, bytes, slicedKeys, direction, wide);
            }
            break;
        case BatchPlan::Kind::Portable:
            des::portable::Transform(out + offset, in + offset, bytes, slicedKeys, direction,
                                     batch);
            break;
        case BatchPlan::Kind::Compact:
            des::compact::Transform(out + offset, in + offset, bytes, compactKeys, direction);
            break;
        }
    };
    // Each batch reads all of its input before it writes. With out after in,
    // going from the last batch to the first, no batch writes over input
    // that one still to come reads; with out before in (or equal), going
    // from the first to the last. So overlapping buffers get memmove's
    // result.
    const std::size_t count = plan.Count();
    if (reinterpret_cast<std::uintptr_t>(out) > reinterpret_cast<std::uintptr_t>(in)) {
        for (std::size_t i = count; i > 0; --i) {
            run(i - 1);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            run(i);
        }
    }
}

void CDesCipher::LoadKey(const std::uint8_t* key, std::int32_t keyLen, bool sliced,
                         bool compact) noexcept {
    std::memset(keyBuffer, 0, sizeof keyBuffer);
    std::memcpy(keyBuffer, key, static_cast<std::size_t>(keyLen < 16 ? keyLen : 16));
    const bool triple = keyLen > 8;
    if (compact) {
        compactKeys.triple = triple;
        des::compact::ExpandKey(keyBuffer, compactKeys.first);
        if (triple) {
            des::compact::ExpandKey(keyBuffer + 8, compactKeys.second);
        }
    }
    if (sliced) {
        slicedKeys.triple = triple;
        BuildRoundKeys(keyBuffer, slicedKeys.first);
        if (triple) {
            BuildRoundKeys(keyBuffer + 8, slicedKeys.second);
        }
    }
}

void CDesCipher::BuildRoundKeys(const std::uint8_t* bytes8, des::KeyMasks& dest) noexcept {
    for (int bit = 0; bit < 64; ++bit) {
        // 0 - bit: all ones for a set key bit, without a branch.
        dest[bit] = std::uint64_t{0} - ((bytes8[bit / 8] >> (bit % 8)) & 1U);
        dest[64 + bit] = ~dest[bit];
    }
}

} // namespace velmorantix
