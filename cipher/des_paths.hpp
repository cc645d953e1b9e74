// The cipher's code paths as rows of one table: what CDesCipher needs to
// plan a call on a path, so that nothing else in the context knows which
// paths exist. A row holds the path's compact forms for single and triple
// mode with the most blocks each takes, its bitsliced batch (blocks a batch,
// the storage it works in) and the batch's transform.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/des_avx2.hpp"
#include "cipher/des_avx512.hpp"
#include "cipher/des_compact.hpp"
#include "cipher/des_compact_avx2.hpp"
#include "cipher/des_compact_avx512.hpp"
#include "cipher/des_portable.hpp"
#include "cipher/direction.hpp"
#include "cipher/key_masks.hpp"
#include "dispatch/implementation.hpp"
#include "dispatch/path_rows.hpp"

namespace velmorantix::des {

// A compact engine as one mode of a path takes it: up to maxBlocks blocks,
// past which a batch is cheaper.
struct CompactForm {
    std::size_t maxBlocks;
    void (*expandKey)(const std::uint8_t* bytes8, compact::RoundKeys& keys) noexcept;
    void (*transform)(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                      const compact::Keys& keys, Direction direction) noexcept;
};

// Every batch works in storage at an address aligned to this, owned (and
// wiped) by the caller.
inline constexpr std::size_t kStorageAlignment = 64;

// A bitsliced batch's transform, with its storage as bytes.
using BatchTransform = void (*)(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                                const SlicedKeys& keys, Direction direction,
                                std::byte* storage) noexcept;

// An engine's Transform, taking its own storage type, as a BatchTransform.
template <typename Storage, void (*Transform)(std::uint8_t*, const std::uint8_t*, std::size_t,
                                              const SlicedKeys&, Direction, Storage&) noexcept>
void BatchOn(std::uint8_t* out, const std::uint8_t* in, std::size_t length, const SlicedKeys& keys,
             Direction direction, std::byte* storage) noexcept {
    static_assert(alignof(Storage) <= kStorageAlignment);
    // The storage holds only integers: the bytes implicitly make the object.
    Transform(out, in, length, keys, direction, *reinterpret_cast<Storage*>(storage));
}

// From this length on, a call's batches write their output past the caches
// where the path can (and the output is 16-byte aligned and apart from the
// input): in and out together are then well past what the caches keep for
// one core, and each output line would be read from memory only to be
// overwritten. 1.05x faster at 16 MiB in single mode, the same in triple
// mode; at 1 MiB, where the buffers stay in the caches, no faster.
inline constexpr std::size_t kStreamingBytes = std::size_t{4} << 20;

struct Path {
    dispatch::Implementation implementation;
    CompactForm single;
    CompactForm triple;
    std::size_t batchBlocks;
    std::size_t storageBytes;
    BatchTransform batch;
    // The batch with its output written past the caches, and what ends a
    // call of such batches; both null on a path without them.
    BatchTransform streamingBatch;
    void (*endStreaming)() noexcept;
};

// One row for each path the build has; the portable one, the fallback,
// last.
inline constexpr std::array kPaths = {
#if VELMORANTIX_HAVE_AVX512
    Path{dispatch::Implementation::Avx512,
         {compact_avx512::kMaxBlocks, compact_avx512::ExpandKey, compact_avx512::Transform},
         {compact_avx512::kMaxBlocksTriple, compact_avx512::ExpandKey, compact_avx512::Transform},
         avx512::kBatchBlocks,
         sizeof(avx512::BatchStorage),
         BatchOn<avx512::BatchStorage, avx512::Transform>,
         BatchOn<avx512::BatchStorage, avx512::TransformStreaming>,
         avx512::EndStreaming},
#endif
#if VELMORANTIX_HAVE_AVX2
    Path{dispatch::Implementation::Avx2,
         {compact_avx2::kMaxBlocks, compact_avx2::ExpandKey, compact_avx2::Transform},
         {compact_avx2::kMaxBlocksTriple, compact_avx2::ExpandKey, compact_avx2::Transform},
         avx2::kBatchBlocks,
         sizeof(avx2::BatchStorage),
         BatchOn<avx2::BatchStorage, avx2::Transform>,
         BatchOn<avx2::BatchStorage, avx2::TransformStreaming>,
         avx2::EndStreaming},
#endif
    Path{dispatch::Implementation::Portable,
         {compact::kMaxBlocks, compact::ExpandKey, compact::Transform},
         {compact::kMaxBlocks, compact::ExpandKey, compact::Transform},
         portable::kBatchBlocks,
         sizeof(portable::BatchStorage),
         BatchOn<portable::BatchStorage, portable::Transform>,
         nullptr,
         nullptr},
};

static_assert(kPaths.back().implementation == dispatch::Implementation::Portable);

static_assert(dispatch::CoversEveryBuiltPath(kPaths), "a row for every path the build has");

// The storage of the largest batch, for the one block a context keeps.
inline constexpr std::size_t kStorageBytes =
    std::max_element(kPaths.begin(), kPaths.end(), [](const Path& a, const Path& b) {
        return a.storageBytes < b.storageBytes;
    })->storageBytes;

inline constexpr auto kPathByImplementation = dispatch::RowsByImplementation(kPaths);

inline const Path& PathOf(dispatch::Implementation implementation) noexcept {
    return kPathByImplementation[static_cast<std::size_t>(implementation)];
}

} // namespace velmorantix::des
