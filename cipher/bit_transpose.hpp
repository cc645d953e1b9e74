// Transposing a 64 x 64 bit matrix held as 64 words, bit c of word r being
// element (r, c). Used to turn 64 blocks into 64 bit-slices and back.
#pragma once

#include <cstdint>

namespace velmorantix {

// In place: afterwards bit c of word r is what bit r of word c was. Six
// rounds of masked swaps between ever smaller blocks; no branch or address
// depends on the contents.
inline void Transpose64(std::uint64_t* a) noexcept {
    std::uint64_t mask = 0x00000000FFFFFFFFull;
    for (int width = 32; width != 0; width >>= 1, mask ^= mask << width) {
        for (int r = 0; r < 64; r = ((r | width) + 1) & ~width) {
            const std::uint64_t t = ((a[r] >> width) ^ a[r | width]) & mask;
            a[r] ^= t << width;
            a[r | width] ^= t;
        }
    }
}

} // namespace velmorantix
