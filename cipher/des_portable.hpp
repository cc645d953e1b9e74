// The portable bitsliced engine: 64 blocks a batch in 64-bit words, one
// block a bit lane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/direction.hpp"
#include "cipher/key_masks.hpp"

namespace velmorantix::des::portable {

inline constexpr std::size_t kBatchBlocks = 64;

// Storage the batch works in, owned (and wiped) by the caller: the blocks
// as words, then their slices.
struct BatchStorage {
    std::uint64_t lanes[kBatchBlocks];
};

// Transforms the ceil(length / 8) blocks at in (length from 1 to
// 8 * kBatchBlocks; a final partial block is read as zero-padded) into out.
// All of in is read before out is written, so the two may overlap in any
// way.
void Transform(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
               const SlicedKeys& keys, Direction direction, BatchStorage& storage) noexcept;

} // namespace velmorantix::des::portable
