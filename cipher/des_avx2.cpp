// The AVX2 instantiation of the bitsliced rounds. This file alone is
// compiled with AVX2 enabled, and it instantiates the shared templates only
// with its own word type, so no AVX2 code can stand in for a portable
// function elsewhere.

#include "cipher/des_avx2.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include "cipher/des_bitslice.hpp"
#include "cipher/des_tables.hpp"
#endif

namespace velmorantix::des::avx2 {

#if defined(__AVX2__)

namespace {

struct Wide {
    __m256i v;
};

inline Wide operator&(Wide a, Wide b) {
    return {_mm256_and_si256(a.v, b.v)};
}
// Unused by the current circuits; a regenerated one may use OR.
[[maybe_unused]] inline Wide operator|(Wide a, Wide b) {
    return {_mm256_or_si256(a.v, b.v)};
}
inline Wide operator^(Wide a, Wide b) {
    return {_mm256_xor_si256(a.v, b.v)};
}
inline Wide operator~(Wide a) {
    return {_mm256_xor_si256(a.v, _mm256_set1_epi64x(-1))};
}

inline Wide Widen(std::uint64_t mask) {
    return {_mm256_set1_epi64x(static_cast<long long>(mask))};
}

} // namespace

void TransformSlices(std::uint64_t* slices, const std::uint64_t* keys1, const std::uint64_t* keys2,
                     bool triple, int direction, BatchStorage& storage) noexcept {
    Wide* const state = reinterpret_cast<Wide*>(storage.state);
    // IP is wiring: state slice j is block bit IP[j] - 1 of all four groups.
    for (int j = 0; j < 64; ++j) {
        const int i = IP[j] - 1;
        state[j].v = _mm256_set_epi64x(
            static_cast<long long>(slices[192 + i]), static_cast<long long>(slices[128 + i]),
            static_cast<long long>(slices[64 + i]), static_cast<long long>(slices[i]));
    }
    const int opposite = direction == 0 ? 1 : 0;
    SlicedRounds(state, keys1, direction, Widen);
    if (triple) {
        SlicedRounds(state, keys2, opposite, Widen);
        SlicedRounds(state, keys1, direction, Widen);
    }
    // IP^-1 takes L and R as they stand (difference C).
    std::uint64_t* const lanes = storage.lanes;
    for (int i = 0; i < 64; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), state[IP_INV[i] - 1].v);
        for (int g = 0; g < 4; ++g) {
            slices[64 * g + i] = lanes[g];
        }
    }
}

#else

// Built without AVX2 (not x86-64): the chooser never selects this.
void TransformSlices(std::uint64_t*, const std::uint64_t (*)[48], const std::uint64_t (*)[48], bool,
                     int, BatchStorage&) noexcept {}

#endif

} // namespace velmorantix::des::avx2
