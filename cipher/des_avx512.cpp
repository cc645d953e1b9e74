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

// The transposes between a batch's blocks and its slices, as index bits.
// Block 8k + g is lane g of input word k, and its bit 8j + p is bit p of
// byte j of the lane; slice 8j + p is to be word 8j + p. Moving a bit of the
// word index into the byte index takes a two-input byte shuffle on each
// pair of words that differ in that bit (vpermt2b), and moving the bit
// index into the byte index a transpose of each lane's 8 x 8 bit matrix
// (gf2p8affineqb); so, in eight groups of eight words at a time:
//   1. the low three bits of k trade places with j (three shuffles a word);
//   2. the lane's byte index, now those bits of k, trades places with p;
//   3. the high three bits of k trade places with p, now the byte index.
// Each step is its own inverse, so the way back runs them in the opposite
// order. Where a block's bits sit within a slice does not matter to the
// rounds, so long as the way back finds them.

// Index vectors for vpermt2b: the word pair (a, b) differing in a bit of
// the word index trades it with bit Y of the byte index within each lane.
// a keeps its bytes whose bit Y is 0 and takes b's bytes whose bit Y is 0
// in the others; b takes a's bytes whose bit Y is 1 and keeps its own.
struct alignas(64) ByteIndex {
    std::uint8_t b[64];
};
consteval ByteIndex ExchangeIndex(int y, bool second) {
    ByteIndex index{};
    for (int at = 0; at < 64; ++at) {
        const bool set = ((at >> y) & 1) != 0;
        const int from =
            second ? (set ? 64 + at : at | (1 << y)) : (set ? 64 + (at ^ (1 << y)) : at);
        index.b[at] = static_cast<std::uint8_t>(from);
    }
    return index;
}
constexpr ByteIndex kExchange[3][2] = {
    {ExchangeIndex(0, false), ExchangeIndex(0, true)},
    {ExchangeIndex(1, false), ExchangeIndex(1, true)},
    {ExchangeIndex(2, false), ExchangeIndex(2, true)},
};

// Byte p of each lane is 1 << (7 - p): gf2p8affineqb with a lane as its
// matrix then puts bit 7 - x of byte 7 - y into bit y of byte x, a
// transpose that undoes itself.
constexpr std::uint64_t kAntiTranspose = 0x0102040810204080;

struct TransposeRegisters {
    __m512i exchange[3][2];
    __m512i matrix;

    [[gnu::always_inline]] TransposeRegisters() {
        for (int y = 0; y < 3; ++y) {
            exchange[y][0] = _mm512_load_si512(kExchange[y][0].b);
            exchange[y][1] = _mm512_load_si512(kExchange[y][1].b);
        }
        matrix = _mm512_set1_epi64(static_cast<long long>(kAntiTranspose));
    }

    // Bits 0, 1 and 2 of the index of eight words trade places with bits 0,
    // 1 and 2 of the byte index.
    [[gnu::always_inline]] void ExchangeBytes(__m512i (&w)[8]) const {
        for (int y = 0; y < 3; ++y) {
            for (int m = 0; m < 8; ++m) {
                if (((m >> y) & 1) == 0) {
                    const __m512i a = w[m];
                    const __m512i b = w[m | (1 << y)];
                    w[m] = _mm512_permutex2var_epi8(a, exchange[y][0], b);
                    w[m | (1 << y)] = _mm512_permutex2var_epi8(a, exchange[y][1], b);
                }
            }
        }
    }

    [[gnu::always_inline]] void TransposeBits(__m512i (&w)[8]) const {
        for (auto& word : w) {
            word = _mm512_gf2p8affine_epi64_epi8(matrix, word, 0);
        }
    }
};

// The batch's 64 words (read(k): word k) into its slices (words[i]:
// slice i).
template <typename Read> void ToSlices(Wide* words, Read read) {
    const TransposeRegisters regs;
    for (int high = 0; high < 8; ++high) {
        __m512i w[8];
        for (int m = 0; m < 8; ++m) {
            w[m] = read(8 * high + m);
        }
        regs.ExchangeBytes(w);
        regs.TransposeBits(w);
        for (int j = 0; j < 8; ++j) {
            words[8 * j + high].v = w[j];
        }
    }
    for (int j = 0; j < 8; ++j) {
        __m512i w[8];
        for (int m = 0; m < 8; ++m) {
            w[m] = words[8 * j + m].v;
        }
        regs.ExchangeBytes(w);
        // The transpose left bit p in byte 7 - p.
        for (int m = 0; m < 8; ++m) {
            words[8 * j + 7 - m].v = w[m];
        }
    }
}

// The slices (words[i]) back into the batch's words, each handed to
// write(k, word k) in the order of k.
template <typename Write> void FromSlices(Wide* words, Write write) {
    const TransposeRegisters regs;
    for (int j = 0; j < 8; ++j) {
        __m512i w[8];
        for (int m = 0; m < 8; ++m) {
            w[m] = words[8 * j + 7 - m].v;
        }
        regs.ExchangeBytes(w);
        for (int m = 0; m < 8; ++m) {
            words[8 * j + m].v = w[m];
        }
    }
    for (int high = 0; high < 8; ++high) {
        __m512i w[8];
        for (int j = 0; j < 8; ++j) {
            w[j] = words[8 * j + high].v;
        }
        regs.TransposeBits(w);
        regs.ExchangeBytes(w);
        for (int m = 0; m < 8; ++m) {
            write(8 * high + m, w[m]);
        }
    }
}

// The first n bytes (all 64 from n = 64 on) as a mask.
inline __mmask64 FirstBytes(std::size_t n) {
    return static_cast<__mmask64>(n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1);
}

// A batch of length bytes from in to out. A partial one is read with
// masked loads, zero past the input (no byte past it is read), and written
// with masked stores, whole blocks. All of the input is read before any
// output is written, so out may overlap in.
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
        ToSlices(words, [in](int k) { return _mm512_loadu_si512(in + kWordBytes * k); });
    } else {
        ToSlices(words, [in, length](int k) {
            const std::size_t at = kWordBytes * static_cast<std::size_t>(k);
            return _mm512_maskz_loadu_epi8(FirstBytes(length > at ? length - at : 0), in + at);
        });
    }
    ForEachPass(keys, direction, [words](const KeyMasks& masks, Direction d) {
        SlicedPass<Circuits>(words, masks, d, Widen{});
    });
    if (whole && stream) {
        // Stores that bypass the caches fill a line at a time, so the words
        // go out in address order; 16 bytes each, as out need be aligned to
        // no more.
        FromSlices(words, [out](int k, __m512i w) {
            auto* at = reinterpret_cast<__m128i*>(out + kWordBytes * static_cast<std::size_t>(k));
            _mm_stream_si128(at, _mm512_extracti32x4_epi32(w, 0));
            _mm_stream_si128(at + 1, _mm512_extracti32x4_epi32(w, 1));
            _mm_stream_si128(at + 2, _mm512_extracti32x4_epi32(w, 2));
            _mm_stream_si128(at + 3, _mm512_extracti32x4_epi32(w, 3));
        });
    } else if (whole) {
        FromSlices(words, [out](int k, __m512i w) {
            _mm512_storeu_si512(out + kWordBytes * static_cast<std::size_t>(k), w);
        });
    } else {
        const std::size_t padded = (length + 7) / 8 * 8;
        FromSlices(words, [out, padded](int k, __m512i w) {
            const std::size_t at = kWordBytes * static_cast<std::size_t>(k);
            _mm512_mask_storeu_epi8(out + at, FirstBytes(padded > at ? padded - at : 0), w);
        });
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
