// The AVX2 instantiation of the bitsliced rounds. Its code is compiled for
// AVX2 through a target region (dispatch/avx2_target.hpp), with no
// per-file flag; it instantiates the shared templates only with its own
// word type, which has internal linkage, so no AVX2 code can stand in for
// a portable function elsewhere.

#include "cipher/des_avx2.hpp"

#include "dispatch/avx2_target.hpp"

#if VELMORANTIX_HAVE_AVX2
// Every standard header before the region, so none of it is compiled for
// AVX2.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/key_pair.hpp"

VELMORANTIX_AVX2_BEGIN

#include "cipher/bit_transpose.hpp"
#include "cipher/des_bitslice.hpp"

namespace velmorantix::des::avx2 {

#include "cipher/engine_common.inc"

namespace {

struct Wide {
    __m256i v;
};

inline Wide operator&(Wide a, Wide b) {
    return {_mm256_and_si256(a.v, b.v)};
}
inline Wide operator|(Wide a, Wide b) {
    return {_mm256_or_si256(a.v, b.v)};
}
// ~a & b in one instruction; the circuits find it by argument-dependent
// lookup.
[[maybe_unused]] inline Wide AndNot(Wide a, Wide b) {
    return {_mm256_andnot_si256(a.v, b.v)};
}
inline Wide operator^(Wide a, Wide b) {
    return {_mm256_xor_si256(a.v, b.v)};
}
inline Wide operator~(Wide a) {
    return {_mm256_xor_si256(a.v, _mm256_set1_epi64x(-1))};
}
// Shifts within each 64-bit lane, for the transpose.
inline Wide operator>>(Wide a, int n) {
    return {_mm256_srli_epi64(a.v, n)};
}
inline Wide operator<<(Wide a, int n) {
    return {_mm256_slli_epi64(a.v, n)};
}

struct Widen {
    Wide operator()(std::uint64_t mask) const {
        return {_mm256_set1_epi64x(static_cast<long long>(mask))};
    }
};

} // namespace

} // namespace velmorantix::des::avx2

// Block swaps of whole bytes, words and double words are blends: four
// instructions a pair instead of six.
namespace velmorantix::transpose_detail {

using des::avx2::Wide;

template <> inline void SwapPair<32, Wide>(Wide& lo, Wide& hi, Wide /*mask*/) {
    const __m256i up = _mm256_slli_epi64(hi.v, 32);
    const __m256i down = _mm256_srli_epi64(lo.v, 32);
    lo.v = _mm256_blend_epi32(lo.v, up, 0xAA);
    hi.v = _mm256_blend_epi32(down, hi.v, 0xAA);
}

template <> inline void SwapPair<16, Wide>(Wide& lo, Wide& hi, Wide /*mask*/) {
    const __m256i up = _mm256_slli_epi64(hi.v, 16);
    const __m256i down = _mm256_srli_epi64(lo.v, 16);
    lo.v = _mm256_blend_epi16(lo.v, up, 0xAA);
    hi.v = _mm256_blend_epi16(down, hi.v, 0xAA);
}

template <> inline void SwapPair<8, Wide>(Wide& lo, Wide& hi, Wide /*mask*/) {
    const __m256i oddBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i up = _mm256_slli_epi64(hi.v, 8);
    const __m256i down = _mm256_srli_epi64(lo.v, 8);
    lo.v = _mm256_blendv_epi8(lo.v, up, oddBytes);
    hi.v = _mm256_blendv_epi8(down, hi.v, oddBytes);
}

} // namespace velmorantix::transpose_detail

namespace velmorantix::des::avx2 {

namespace {

constexpr std::size_t kWordBytes = sizeof(__m256i);

// Word k holds bytes 32k..32k+31 of the batch; words past the input are
// zero, a partial one is zero-padded through the tail buffer.
void Load(Wide* words, const std::uint8_t* in, std::size_t length, std::uint8_t* tail) {
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t offset = kWordBytes * k;
        if (offset + kWordBytes <= length) {
            words[k].v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + offset));
        } else if (offset < length) {
            std::memset(tail, 0, kWordBytes);
            std::memcpy(tail, in + offset, length - offset);
            words[k].v = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        } else {
            words[k].v = _mm256_setzero_si256();
        }
    }
}

// Writes the whole blocks that cover length bytes.
void Store(const Wide* words, std::uint8_t* out, std::size_t length, std::uint8_t* tail) {
    const std::size_t padded = (length + 7) / 8 * 8;
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t offset = kWordBytes * k;
        if (offset + kWordBytes <= padded) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + offset), words[k].v);
        } else if (offset < padded) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail), words[k].v);
            std::memcpy(out + offset, tail, padded - offset);
        }
    }
}

// Bit k of lane g of word i becomes bit i of block 4k + g: word i is slice
// i of every block. A whole batch is read straight from in, a partial one
// through words. All of it is read before any is written, so out may
// overlap in.
void TransformWide(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                   const SlicedKeys& keys, Direction direction, BatchStorage& storage,
                   bool stream) {
    Wide* const words = reinterpret_cast<Wide*>(storage.blocks);
    const bool whole = length == kBatchBlocks * 8;
    if (whole) {
        PrefetchNextBatch<kBatchBlocks * 8>(out, in, stream);
        const auto read = [in](int k) {
            return Wide{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + kWordBytes * k))};
        };
        TransposeLanes64(
            words, read, [words](int k, Wide w) { words[k] = w; }, Widen{});
    } else {
        Load(words, in, length, storage.tail);
        TransposeLanes64(words, Widen{});
    }
    ForEachPass(keys, direction, [words](const KeyMasks& masks, Direction d) {
        SlicedPass(words, masks, d, Widen{});
    });
    if (whole && stream) {
        // Stores that bypass the caches fill a line at a time, so the words
        // go out in address order: the transpose puts them eight apart.
        TransposeLanes64(words, Widen{});
        for (std::size_t k = 0; k < 64; ++k) {
            auto* at = reinterpret_cast<__m128i*>(out + kWordBytes * k);
            _mm_stream_si128(at, _mm256_castsi256_si128(words[k].v));
            _mm_stream_si128(at + 1, _mm256_extracti128_si256(words[k].v, 1));
        }
    } else if (whole) {
        const auto write = [out](int k, Wide w) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kWordBytes * k), w.v);
        };
        TransposeLanes64(
            words, [words](int k) { return words[k]; }, write, Widen{});
    } else {
        TransposeLanes64(words, Widen{});
        Store(words, out, length, storage.tail);
    }
}

// The streaming stores of the call before anything after it.
void Fence() {
    _mm_sfence();
}

} // namespace

VELMORANTIX_AVX2_END

#include "cipher/batch_entry_points.inc"

} // namespace velmorantix::des::avx2

#endif
