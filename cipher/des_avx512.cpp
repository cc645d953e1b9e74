// The AVX-512 instantiation of the bitsliced rounds. Its code is compiled
// for AVX-512 through a target region (dispatch/avx512_target.hpp), or
// against SIMDe's portable intrinsics in a build that emulates them; it
// instantiates the shared templates only with its own word type, which has
// internal linkage, so no AVX-512 code can stand in for a portable
// function elsewhere.

#include "cipher/des_avx512.hpp"

#include "dispatch/avx512_target.hpp"

#if VELMORANTIX_HAVE_AVX512
// Every standard header before the region, so none of it is compiled for
// AVX-512.
#include "dispatch/avx512_intrinsics.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/key_pair.hpp"

VELMORANTIX_AVX512_BEGIN

#include "cipher/bit_transpose.hpp"
#include "cipher/des_bitslice.hpp"

namespace velmorantix::des::avx512 {

#include "cipher/engine_common.inc"

namespace {

struct Wide {
    __m512i v;
};

inline Wide operator&(Wide a, Wide b) {
    return {_mm512_and_si512(a.v, b.v)};
}
inline Wide operator|(Wide a, Wide b) {
    return {_mm512_or_si512(a.v, b.v)};
}
// ~a & b in one instruction; the circuits find it by argument-dependent
// lookup.
[[maybe_unused]] inline Wide AndNot(Wide a, Wide b) {
    return {_mm512_andnot_si512(a.v, b.v)};
}
inline Wide operator^(Wide a, Wide b) {
    return {_mm512_xor_si512(a.v, b.v)};
}
inline Wide operator~(Wide a) {
    return {_mm512_ternarylogic_epi64(a.v, a.v, a.v, 0x55)};
}
// Shifts within each 64-bit lane, for the transpose.
inline Wide operator>>(Wide a, int n) {
    return {_mm512_srli_epi64(a.v, static_cast<unsigned>(n))};
}
inline Wide operator<<(Wide a, int n) {
    return {_mm512_slli_epi64(a.v, static_cast<unsigned>(n))};
}

struct Widen {
    Wide operator()(std::uint64_t mask) const {
        return {_mm512_set1_epi64(static_cast<long long>(mask))};
    }
};

// The S-box circuits the rounds run.
using Circuits = TwoInputGates;

} // namespace

} // namespace velmorantix::des::avx512

namespace velmorantix::des::avx512 {

namespace {

constexpr std::size_t kWordBytes = sizeof(__m512i);

// Word k holds bytes 64k..64k+63 of the batch; words past the input are
// zero, a partial one is zero-padded through the tail buffer.
void Load(Wide* words, const std::uint8_t* in, std::size_t length, std::uint8_t* tail) {
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t offset = kWordBytes * k;
        if (offset + kWordBytes <= length) {
            words[k].v = _mm512_loadu_si512(in + offset);
        } else if (offset < length) {
            std::memset(tail, 0, kWordBytes);
            std::memcpy(tail, in + offset, length - offset);
            words[k].v = _mm512_loadu_si512(tail);
        } else {
            words[k].v = _mm512_setzero_si512();
        }
    }
}

// Writes the whole blocks that cover length bytes.
void Store(const Wide* words, std::uint8_t* out, std::size_t length, std::uint8_t* tail) {
    const std::size_t padded = (length + 7) / 8 * 8;
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t offset = kWordBytes * k;
        if (offset + kWordBytes <= padded) {
            _mm512_storeu_si512(out + offset, words[k].v);
        } else if (offset < padded) {
            _mm512_storeu_si512(tail, words[k].v);
            std::memcpy(out + offset, tail, padded - offset);
        }
    }
}

// Bit k of lane g of word i becomes bit i of block 8k + g: word i is slice
// i of every block. A whole batch is read straight from in, a partial one
// through words. All of it is read before any is written, so out may
// overlap in.
void TransformWide(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                   const SlicedKeys& keys, Direction direction, BatchStorage& storage,
                   bool stream) {
    Wide* const words = reinterpret_cast<Wide*>(storage.blocks);
    const bool whole = length == kBatchBlocks * 8;
    if (whole) {
        // The next batch's input and output lines, on their way from memory
        // while this batch's rounds run. A prefetch never faults, so one
        // past the buffers' end does no harm (its address is worked out as
        // an integer: a pointer may not point there).
        const auto next = [](const std::uint8_t* p, std::size_t line) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): only a prefetch's address
            return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) +
                                                 kBatchBlocks * 8 + line);
        };
        for (std::size_t line = 0; line < kBatchBlocks * 8; line += 64) {
            __builtin_prefetch(next(in, line), 0);
            if (!stream) {
                __builtin_prefetch(next(out, line), 1);
            }
        }
        const auto read = [in](int k) { return Wide{_mm512_loadu_si512(in + kWordBytes * k)}; };
        TransposeLanes64(
            words, read, [words](int k, Wide w) { words[k] = w; }, Widen{});
    } else {
        Load(words, in, length, storage.tail);
        TransposeLanes64(words, Widen{});
    }
    ForEachPass(keys, direction, [words](const KeyMasks& masks, Direction d) {
        SlicedPass<Circuits>(words, masks, d, Widen{});
    });
    if (whole && stream) {
        // Stores that bypass the caches fill a line at a time, so the words
        // go out in address order: the transpose puts them eight apart.
        TransposeLanes64(words, Widen{});
        // 16-byte stores, as out need be aligned to no more.
        for (std::size_t k = 0; k < 64; ++k) {
            auto* at = reinterpret_cast<__m128i*>(out + kWordBytes * k);
            _mm_stream_si128(at, _mm512_extracti32x4_epi32(words[k].v, 0));
            _mm_stream_si128(at + 1, _mm512_extracti32x4_epi32(words[k].v, 1));
            _mm_stream_si128(at + 2, _mm512_extracti32x4_epi32(words[k].v, 2));
            _mm_stream_si128(at + 3, _mm512_extracti32x4_epi32(words[k].v, 3));
        }
    } else if (whole) {
        const auto write = [out](int k, Wide w) { _mm512_storeu_si512(out + kWordBytes * k, w.v); };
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

} // namespace velmorantix::des::avx512

VELMORANTIX_AVX512_END

namespace velmorantix::des::avx512 {

void Transform(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
               const SlicedKeys& keys, Direction direction, BatchStorage& storage) noexcept {
    TransformWide(out, in, length, keys, direction, storage, false);
}

void TransformStreaming(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                        const SlicedKeys& keys, Direction direction,
                        BatchStorage& storage) noexcept {
    TransformWide(out, in, length, keys, direction, storage, true);
}

void EndStreaming() noexcept {
    Fence();
}

} // namespace velmorantix::des::avx512

#endif
