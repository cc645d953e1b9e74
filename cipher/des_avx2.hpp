// The AVX2 bitsliced engine: 256 blocks a batch in 256-bit words. Present
// where dispatch::IsBuilt(Implementation::Avx2) holds, and entered only
// when the chooser picked AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/direction.hpp"
#include "cipher/key_masks.hpp"

namespace velmorantix::des::avx2 {

inline constexpr std::size_t kBatchBlocks = 256;

// Storage the batch works in, owned (and wiped) by the caller; 32-byte
// aligned. Word k of blocks holds blocks 4k..4k+3 (one per 64-bit lane),
// then the 64 slices of all 256 blocks.
struct alignas(32) BatchStorage {
    std::uint64_t blocks[64 * 4];
    std::uint8_t tail[32]; // a partial last word of input or output
};

// Transform, TransformStreaming and EndStreaming.
#include "cipher/batch_engine.inc"

} // namespace velmorantix::des::avx2
