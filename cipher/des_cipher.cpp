#include "cipher/des_cipher.hpp"

#include <algorithm>
#include <cstring>

#include "cipher/secure_wipe.hpp"
#include "dispatch/implementation.hpp"
#include "velmorantix/result_codes.hpp"

namespace velmorantix {

namespace {

bool Usable(const std::uint8_t* in, const std::uint8_t* out, const std::uint8_t* key,
            std::int32_t keyLen) noexcept {
    return in != nullptr && out != nullptr && key != nullptr && keyLen >= 0;
}

// Keys of more than 8 bytes select two-key triple mode.
bool IsTriple(std::int32_t keyLen) noexcept {
    return keyLen > 8;
}

// The compact engine of the chosen path and mode: the AVX2 one takes more
// blocks than the scalar one before a batch is cheaper, in single mode more
// than in triple mode.
struct CompactForm {
    std::size_t maxBlocks;
    void (*expandKey)(const std::uint8_t*, des::compact::RoundKeys&) noexcept;
    void (*transform)(std::uint8_t*, const std::uint8_t*, std::size_t, const des::compact::Keys&,
                      des::Direction) noexcept;
};

CompactForm CompactFormOf(bool avx2, bool triple) noexcept {
    if constexpr (dispatch::IsBuilt(dispatch::Implementation::Avx2)) {
        if (avx2) {
            return {triple ? des::compact_avx2::kMaxBlocksTriple : des::compact_avx2::kMaxBlocks,
                    des::compact_avx2::ExpandKey, des::compact_avx2::Transform};
        }
    }
    return {des::compact::kMaxBlocks, des::compact::ExpandKey, des::compact::Transform};
}

// The batches of a long input: with AVX2, batches of 256 blocks, the last
// perhaps partial (even a mostly empty one costs less than a portable
// batch there); without it, portable batches of 64. A remainder of up to
// the compact form's most blocks after whole batches goes to the compact
// engine instead, whose cost is a few blocks' worth rather than a whole
// batch's: 257 blocks cost little more than 256.
struct BatchPlan {
    enum class Kind { Wide, Portable, Compact };

    std::size_t blocks;
    Kind batchKind;
    std::size_t batchBlocks;
    std::size_t batches = 0;
    std::size_t compactBlocks = 0;

    BatchPlan(std::size_t blockCount, bool avx2, std::size_t compactMax) noexcept
        : blocks(blockCount), batchKind(avx2 ? Kind::Wide : Kind::Portable),
          batchBlocks(avx2 ? des::avx2::kBatchBlocks : des::portable::kBatchBlocks) {
        const std::size_t rest = blocks % batchBlocks;
        if (blocks > batchBlocks && rest <= compactMax) {
            compactBlocks = rest;
        }
        batches = (blocks - compactBlocks + batchBlocks - 1) / batchBlocks;
    }

    std::size_t Count() const noexcept { return batches + (compactBlocks > 0 ? 1 : 0); }
    Kind KindOf(std::size_t i) const noexcept { return i < batches ? batchKind : Kind::Compact; }
    std::size_t FirstBlock(std::size_t i) const noexcept {
        return i < batches ? i * batchBlocks : blocks - compactBlocks;
    }
    std::size_t Blocks(std::size_t i) const noexcept {
        return i < batches ? std::min(blocks - FirstBlock(i), batchBlocks) : compactBlocks;
    }
};

} // namespace

CDesCipher::~CDesCipher() {
    // Every field is key or block material (or the mode it implies). Plain
    // stores here would be dead at the end of the object's life and removed.
    // Storage of a form the call did not take holds nothing to wipe.
    if (state.portableUsed || state.wideUsed) {
        SecureWipe(&slicedKeys, sizeof slicedKeys);
    }
    if (state.portableUsed) {
        SecureWipe(&batch, sizeof batch);
    }
    if (state.wideUsed) {
        SecureWipe(&wide, sizeof wide);
    }
    SecureWipe(&state, sizeof state);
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
    // Every choice of form depends on the lengths of the input and the key
    // and on the path alone, which are public.
    const bool avx2 = dispatch::Selected() == dispatch::Implementation::Avx2;
    const CompactForm compact = CompactFormOf(avx2, IsTriple(keyLen));
    if (length <= 8 * compact.maxBlocks) {
        LoadKey(key, keyLen, false, compact.expandKey);
        compact.transform(out, in, length, state.compactKeys, direction);
        return;
    }
    RunBatches(out, in, length, key, keyLen, direction, avx2);
}

void CDesCipher::RunBatches(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                            const std::uint8_t* key, std::int32_t keyLen, des::Direction direction,
                            bool avx2) noexcept {
    const CompactForm compact = CompactFormOf(avx2, IsTriple(keyLen));
    const BatchPlan plan((length + 7) / 8, avx2, compact.maxBlocks);
    state.wideUsed = plan.batchKind == BatchPlan::Kind::Wide;
    state.portableUsed = !state.wideUsed;
    LoadKey(key, keyLen, true, plan.compactBlocks > 0 ? compact.expandKey : nullptr);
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
            compact.transform(out + offset, in + offset, bytes, state.compactKeys, direction);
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
                         CompactKeyExpansion compact) noexcept {
    std::memset(state.keyBuffer, 0, sizeof state.keyBuffer);
    std::memcpy(state.keyBuffer, key, static_cast<std::size_t>(keyLen < 16 ? keyLen : 16));
    const bool triple = IsTriple(keyLen);
    if (compact != nullptr) {
        state.compactKeys.triple = triple;
        compact(state.keyBuffer, state.compactKeys.first);
        if (triple) {
            compact(state.keyBuffer + 8, state.compactKeys.second);
        }
    }
    if (sliced) {
        slicedKeys.triple = triple;
        BuildRoundKeys(state.keyBuffer, slicedKeys.first);
        if (triple) {
            BuildRoundKeys(state.keyBuffer + 8, slicedKeys.second);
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
