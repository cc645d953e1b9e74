#include "cipher/bit_transpose.hpp"

namespace velmorantix {

void Transpose64(std::uint64_t* a) noexcept {
    // Six rounds of masked swaps between ever smaller blocks.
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
