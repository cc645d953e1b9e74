// The AVX-512 bitsliced engine: 1024 blocks a batch in pairs of 512-bit
// words (up to 512 in single words).
// Present where dispatch::IsBuilt(Implementation::Avx512) holds, and entered
// only when the chooser picked AVX-512.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/direction.hpp"
#include "cipher/key_masks.hpp"

namespace velmorantix::des::avx512 {

inline constexpr std::size_t kBatchBlocks = 1024;

// Storage the batch works in, owned (and wiped) by the caller; 64-byte
// aligned, so no word of it straddles two cache lines: the 64 slices of
// all the blocks, a pair of 512-bit words each (a single word for up to
// 512 blocks), and, on the way to them, the blocks half transposed.
struct alignas(64) BatchStorage {
    std::uint64_t blocks[64 * 16];
};

// Transform, TransformStreaming and EndStreaming.
#include "cipher/batch_engine.inc"

} // namespace velmorantix::des::avx512
