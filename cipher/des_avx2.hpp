// The AVX2 engine: 256 blocks a batch in 256-bit words. Entered only when
// the chooser picked AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::des::avx2 {

inline constexpr std::size_t kBatchBlocks = 256;

// Storage the batch works in, owned (and wiped) by the caller; 32-byte
// aligned. Word k of blocks holds blocks 4k..4k+3 (one per 64-bit lane),
// then the 64 slices of all 256 blocks.
struct alignas(32) BatchStorage {
    std::uint64_t blocks[64 * 4];
    std::uint8_t tail[32]; // a partial last word of input or output
};

// Transforms the ceil(length / 8) blocks at in (length at most 2048; a
// final partial block is read as zero-padded) into out, which may equal in.
// One pass with the key-bit masks keys1, or in triple mode keys1, keys2 in
// the opposite direction, keys1 again.
void TransformBatch(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                    const std::uint64_t* keys1, const std::uint64_t* keys2, bool triple,
                    int direction, BatchStorage& storage) noexcept;

} // namespace velmorantix::des::avx2
