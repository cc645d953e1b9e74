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

// The batches of a long input on a path: batches of the path's size, the
// last perhaps partial (on the AVX2 path even a mostly empty one costs less
// than a portable batch). A remainder of up to the compact form's most
// blocks after whole batches goes to the compact form instead, whose cost is
// a few blocks' worth rather than a whole batch's: 257 blocks cost little
// more than 256.
struct BatchPlan {
    std::size_t blocks;
    std::size_t batchBlocks;
    std::size_t batches = 0;
    std::size_t compactBlocks = 0;

    BatchPlan(std::size_t blockCount, std::size_t batchSize, std::size_t compactMax) noexcept
        : blocks(blockCount), batchBlocks(batchSize) {
        const std::size_t rest = blocks % batchBlocks;
        if (blocks > batchBlocks && rest <= compactMax) {
            compactBlocks = rest;
        }
        batches = (blocks - compactBlocks + batchBlocks - 1) / batchBlocks;
    }

    std::size_t Count() const noexcept { return batches + (compactBlocks > 0 ? 1 : 0); }
    bool IsBatch(std::size_t i) const noexcept { return i < batches; }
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
    // Storage past what the call's batches used holds nothing to wipe.
    if (state.storageUsed > 0) {
        SecureWipe(&slicedKeys, sizeof slicedKeys);
        SecureWipe(storage, state.storageUsed);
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
    const des::Path& path = des::PathOf(dispatch::Selected());
    const bool triple = IsTriple(keyLen);
    const des::CompactForm& compact = triple ? path.triple : path.single;
    if (length <= 8 * compact.maxBlocks) {
        LoadKey(key, keyLen, triple, false, compact.expandKey);
        compact.transform(out, in, length, state.compactKeys, direction);
        return;
    }
    RunBatches(out, in, length, key, keyLen, triple, direction, path, compact);
}

void CDesCipher::RunBatches(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                            const std::uint8_t* key, std::int32_t keyLen, bool triple,
                            des::Direction direction, const des::Path& path,
                            const des::CompactForm& compact) noexcept {
    const BatchPlan plan((length + 7) / 8, path.batchBlocks, compact.maxBlocks);
    state.storageUsed = path.storageBytes;
    LoadKey(key, keyLen, triple, true, plan.compactBlocks > 0 ? compact.expandKey : nullptr);
    // In place, or nearly, the output's lines are in the caches already,
    // read as input.
    const auto outAt = reinterpret_cast<std::uintptr_t>(out);
    const auto inAt = reinterpret_cast<std::uintptr_t>(in);
    const bool apart = outAt >= inAt + length || inAt >= outAt + length;
    const bool stream = path.streamingBatch != nullptr && length >= des::kStreamingBytes &&
                        outAt % 16 == 0 && apart;
    const des::BatchTransform batch = stream ? path.streamingBatch : path.batch;
    const auto run = [&](std::size_t i) {
        const std::size_t offset = 8 * plan.FirstBlock(i);
        const std::size_t bytes = std::min(length - offset, 8 * plan.Blocks(i));
        if (plan.IsBatch(i)) {
            batch(out + offset, in + offset, bytes, slicedKeys, direction, storage);
        } else {
            compact.transform(out + offset, in + offset, bytes, state.compactKeys, direction);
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
    if (stream) {
        path.endStreaming();
    }
}

void CDesCipher::LoadKey(const std::uint8_t* key, std::int32_t keyLen, bool triple, bool sliced,
                         CompactKeyExpansion compact) noexcept {
    std::memset(state.keyBuffer, 0, sizeof state.keyBuffer);
    // No key byte past the longest key the hosts take is read.
    constexpr std::int32_t kLongest = VELMORANTIX_MAX_KEY_LENGTH;
    std::memcpy(state.keyBuffer, key,
                static_cast<std::size_t>(keyLen < kLongest ? keyLen : kLongest));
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
