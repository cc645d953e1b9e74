#include "cipher/des_portable.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/bit_transpose.hpp"
#include "cipher/des_bitslice.hpp"
#include "cipher/key_pair.hpp"

namespace velmorantix::des::portable {

#include "cipher/engine_common.inc"

namespace {

// Key-bit masks are already words here.
struct Same {
    std::uint64_t operator()(std::uint64_t mask) const noexcept { return mask; }
};

} // namespace

void Transform(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
               const SlicedKeys& keys, Direction direction, BatchStorage& storage) noexcept {
    std::uint64_t* const lanes = storage.lanes;
    const std::size_t blocks = (length + 7) / 8;
    for (std::size_t k = 0; k < kBatchBlocks; ++k) {
        lanes[k] = BlockAt(in, length, k);
    }
    Transpose64(lanes);
    // The slices go through the rounds as they are (IP and IP^-1 are wiring).
    ForEachPass(keys, direction, [lanes](const KeyMasks& masks, Direction d) {
        SlicedPass(lanes, masks, d, Same{});
    });
    Transpose64(lanes);
    for (std::size_t k = 0; k < blocks; ++k) {
        StoreBlock(lanes[k], out + 8 * k);
    }
}

} // namespace velmorantix::des::portable
