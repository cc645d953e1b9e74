// Transposing a 64 x 64 bit matrix held as 64 words, bit c of word r being
// element (r, c). Used to turn 64 blocks into 64 bit-slices and back.
#pragma once

#include <cstdint>

namespace velmorantix {

// In place: afterwards bit c of word r is what bit r of word c was. No
// branch or address depends on the contents. Out of line on purpose, so the
// AVX2 translation unit shares the portable code instead of a copy of it.
void Transpose64(std::uint64_t* a) noexcept;

} // namespace velmorantix
