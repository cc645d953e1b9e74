// The AVX2 engine: 256 blocks a batch, four 64-block groups side by side in
// each 256-bit word. Entered only when the chooser picked AVX2.
#pragma once

#include <cstdint>

namespace velmorantix::des::avx2 {

// Storage the batch works in, owned (and wiped) by the caller; 32-byte
// aligned.
struct alignas(32) BatchStorage {
    std::uint64_t state[64 * 4];
    std::uint64_t lanes[4];
};

// Transforms four groups of 64 bit-sliced blocks in place: slices[g * 64 + i]
// is slice i of group g, before IP on entry and after IP^-1 on return. One
// pass with the key-bit masks keys1, or in triple mode keys1, keys2 in the
// opposite direction, keys1 again.
void TransformSlices(std::uint64_t* slices, const std::uint64_t* keys1, const std::uint64_t* keys2,
                     bool triple, int direction, BatchStorage& storage) noexcept;

} // namespace velmorantix::des::avx2
