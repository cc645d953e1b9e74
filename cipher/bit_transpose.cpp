/*
 * Instantiates the in-place transpose for plain 64-bit words, where widening changes nothing.
 */
#include "cipher/bit_transpose.hpp"

namespace velmorantix {

void Transpose64(std::uint64_t* a) noexcept {
    TransposeLanes64(a, [](std::uint64_t m) { return m; });
}

} // namespace velmorantix
