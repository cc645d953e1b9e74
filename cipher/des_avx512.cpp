// The AVX-512 instantiation of the bitsliced rounds. Its code is compiled
// for AVX-512 through a target region (dispatch/avx512_target.hpp), or
// against SIMDe's portable intrinsics in a build that emulates them; it
// instantiates the shared templates only with its own word types, which
// have internal linkage, and its pass order and block loading are its own
// copies (cipher/engine_common.inc, cipher/engine_avx512.inc), so no
// AVX-512 code can stand in for a portable function elsewhere.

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

#include "cipher/engine_avx512.inc"
#include "cipher/engine_common.inc"

namespace {

struct Wide {
    __m512i v;
};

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

// Any function of three words (truth table F, as vpternlogq's immediate);
// the circuits find it by argument-dependent lookup.
template <unsigned char F> inline Wide Ternary(Wide a, Wide b, Wide c) {
    return {_mm512_ternarylogic_epi64(a.v, b.v, c.v, F)};
}

struct Widen {
    Wide operator()(std::uint64_t mask) const {
        return {_mm512_set1_epi64(static_cast<long long>(mask))};
    }
};

// Two words taken as one, for two batches' worth of blocks: every gate is
// then two independent instructions, which the processor overlaps better
// than one round's gates alone (about 1.2x faster a block).
struct WidePair {
    __m512i a;
    __m512i b;
};

[[maybe_unused]] inline WidePair AndNot(WidePair x, WidePair y) {
    return {_mm512_andnot_si512(x.a, y.a), _mm512_andnot_si512(x.b, y.b)};
}
inline WidePair operator^(WidePair x, WidePair y) {
    return {_mm512_xor_si512(x.a, y.a), _mm512_xor_si512(x.b, y.b)};
}
inline WidePair operator~(WidePair x) {
    return {_mm512_ternarylogic_epi64(x.a, x.a, x.a, 0x55),
            _mm512_ternarylogic_epi64(x.b, x.b, x.b, 0x55)};
}

template <unsigned char F> inline WidePair Ternary(WidePair x, WidePair y, WidePair z) {
    return {_mm512_ternarylogic_epi64(x.a, y.a, z.a, F),
            _mm512_ternarylogic_epi64(x.b, y.b, z.b, F)};
}

struct WidenPair {
    WidePair operator()(std::uint64_t mask) const {
        const __m512i m = _mm512_set1_epi64(static_cast<long long>(mask));
        return {m, m};
    }
};

// The S-box circuits the rounds run: the three-input ones, each gate one
// vpternlogq (24 a box, against some 30 instructions a box of the two-input
// circuits after GCC joins their gates into vpternlogq itself), about 1.07x
// faster a call of 1024 blocks. Their gates come ordered so that most
// overwrite an input they use last; GCC 12 still copies about one input in
// two gates, which costs little, as the processor renames copies away.
using Circuits = ThreeInputGates;

} // namespace

} // namespace velmorantix::des::avx512

namespace velmorantix::des::avx512 {

namespace {

constexpr std::size_t kWordBytes = sizeof(__m512i);

// The transposes between a batch's blocks and its slices, as index bits.
// Block 8k + g is lane g of input word k, and its bit 8j + p is bit p of
// byte j of the lane; slice 8j + p is to be word 8j + p. Within a word, a
// bit's index is p (bit of byte), then the byte's index in its 128-bit lane
// (four bits: j and g's low bit), then the lane's (g's high bits). Two
// instructions move index bits between a word's bits and the index of the
// word:
//   - a byte unpack (vpunpcklbw, vpunpckhbw) of each pair of words that
//     differ in a bit of the word index puts that bit at the bottom of the
//     byte index, moves the byte index's bits up one, and its top bit into
//     the word index (a rotation of five index bits);
//   - a transpose of each 8 x 8 bit matrix (gf2p8affineqb) trades p with
//     the low three bits of the byte index, complementing those that become
//     p.
// The way in, in eight groups of eight words at a time: rotations on the
// low three bits of k, the transpose and one more rotation leave j and g's
// low bit in those bits and p in the byte index, above g's low bit; then
// rotations on the high three bits of k bring p there. The way back is
// another such sequence whose product undoes the first: every word index
// below is read off those steps. Where a block's bits sit within a slice
// does not matter to the rounds, so long as the way back finds them.

// Byte i of each lane is 1 << i: gf2p8affineqb with a lane as its matrix
// then puts bit i of byte 7 - y into bit y of byte i.
constexpr std::uint64_t kTranspose = 0x8040201008040201;

// Bits 0, 1 and 2 of a three-bit number the other way round.
constexpr int Reversed(int x) {
    return ((x & 1) << 2) | (x & 2) | ((x >> 2) & 1);
}

struct TransposeRegisters {
    __m512i matrix;

    [[gnu::always_inline]] TransposeRegisters()
        : matrix(_mm512_set1_epi64(static_cast<long long>(kTranspose))) {}

    // The rotation on bit Y of the index of eight words.
    template <int Y> [[gnu::always_inline]] static void Rotate(__m512i (&w)[8]) {
        for (int m = 0; m < 8; ++m) {
            if (((m >> Y) & 1) == 0) {
                const __m512i a = w[m];
                const __m512i b = w[m | (1 << Y)];
                w[m] = _mm512_unpacklo_epi8(a, b);
                w[m | (1 << Y)] = _mm512_unpackhi_epi8(a, b);
            }
        }
    }

    [[gnu::always_inline]] void TransposeBits(__m512i (&w)[8]) const {
        for (auto& word : w) {
            word = _mm512_gf2p8affine_epi64_epi8(matrix, word, 0);
        }
    }

    // The first steps of either way: three rotations, the transpose, and
    // the first rotation again.
    [[gnu::always_inline]] void FirstSteps(__m512i (&w)[8]) const {
        Rotate<0>(w);
        Rotate<1>(w);
        Rotate<2>(w);
        TransposeBits(w);
        Rotate<0>(w);
    }

    [[gnu::always_inline]] static void LastSteps(__m512i (&w)[8]) {
        Rotate<0>(w);
        Rotate<1>(w);
        Rotate<2>(w);
    }
};

// The 64 words of 512 blocks (read(k): word k) into their slices
// (slice(i), a reference to slice i's word), which also hold the blocks
// half transposed on the way.
template <typename Read, typename Slice> void ToSlices(Read read, Slice slice) {
    const TransposeRegisters regs;
    for (int high = 0; high < 8; ++high) {
        __m512i w[8];
        for (int m = 0; m < 8; ++m) {
            w[m] = read(8 * high + m);
        }
        regs.FirstSteps(w);
        // Bits 0, 1 and 2 of m now stand for bits 0, 2 and 1 of j.
        for (int m = 0; m < 8; ++m) {
            slice(8 * ((m & 1) | ((m & 2) << 1) | ((m & 4) >> 1)) + high) = w[m];
        }
    }
    for (int j = 0; j < 8; ++j) {
        __m512i w[8];
        for (int h = 0; h < 8; ++h) {
            w[h] = slice(8 * j + h);
        }
        TransposeRegisters::LastSteps(w);
        // Bits 0, 1 and 2 of h now stand for bits 2, 1 and 0 of p.
        for (int h = 0; h < 8; ++h) {
            slice(8 * j + Reversed(h)) = w[h];
        }
    }
}

// The slices of 512 blocks back into their 64 words, each handed to
// write(k, word k) in the order of k.
template <typename Slice, typename Write> void FromSlices(Slice slice, Write write) {
    const TransposeRegisters regs;
    for (int j = 0; j < 8; ++j) {
        __m512i w[8];
        // Word x takes p = Reversed(x) ^ 7: p's bits 2, 1 and 0 are x's bits
        // 0, 1 and 2 complemented, which the transpose complements back.
        for (int x = 0; x < 8; ++x) {
            w[x] = slice(8 * j + (Reversed(x) ^ 7));
        }
        regs.FirstSteps(w);
        // Bits 0, 1 and 2 of x now stand for bits 2, 0 and 1 of k's high
        // three.
        for (int x = 0; x < 8; ++x) {
            slice(8 * j + x) = w[x];
        }
    }
    for (int high = 0; high < 8; ++high) {
        const int x = ((high >> 2) & 1) | ((high & 1) << 1) | ((high & 2) << 1);
        __m512i w[8];
        // Word y takes j = Reversed(y): j's bits 2, 1 and 0 are y's bits 0,
        // 1 and 2.
        for (int y = 0; y < 8; ++y) {
            w[y] = slice(8 * Reversed(y) + x);
        }
        TransposeRegisters::LastSteps(w);
        // Bits 0, 1 and 2 of y now stand for k's low three complemented.
        // Unrolled, so that w stays in registers.
#pragma GCC unroll 8
        for (int low = 0; low < 8; ++low) {
            write(8 * high + low, w[low ^ 7]);
        }
    }
}

// The bytes of 512 blocks, half a batch.
constexpr std::size_t kHalfBytes = kBatchBlocks * 4;

// Word k of 512 blocks that are all there.
inline __m512i WholeWordAt(const std::uint8_t* in, int k) {
    return _mm512_loadu_si512(in + kWordBytes * static_cast<std::size_t>(k));
}

// Writes word k of 512 blocks that are all there: streamed past the caches
// (16 bytes at a time, as out need be aligned to no more) or stored.
inline void PutWholeWord(std::uint8_t* out, int k, __m512i w, bool stream) {
    std::uint8_t* const at = out + kWordBytes * static_cast<std::size_t>(k);
    if (stream) {
        auto* to = reinterpret_cast<__m128i*>(at);
        _mm_stream_si128(to, _mm512_extracti32x4_epi32(w, 0));
        _mm_stream_si128(to + 1, _mm512_extracti32x4_epi32(w, 1));
        _mm_stream_si128(to + 2, _mm512_extracti32x4_epi32(w, 2));
        _mm_stream_si128(to + 3, _mm512_extracti32x4_epi32(w, 3));
    } else {
        _mm512_storeu_si512(at, w);
    }
}

// Word k of the 512 blocks from byte `from` of the length bytes at in:
// zero past the input, none of whose bytes past its end is read.
inline __m512i WordAt(const std::uint8_t* in, std::size_t length, std::size_t from, int k) {
    const std::size_t at = from + kWordBytes * static_cast<std::size_t>(k);
    if (at + kWordBytes <= length) {
        return WholeWordAt(in + from, k);
    }
    if (at >= length) {
        return _mm512_setzero_si512();
    }
    return LoadFirstBytes(in + at, length - at);
}

// Writes word k of the 512 blocks from byte `from`, of the whole blocks
// that cover length bytes: as PutWholeWord, or, at the end, in part.
inline void PutWord(std::uint8_t* out, std::size_t length, std::size_t from, int k, __m512i w,
                    bool stream) {
    const std::size_t at = from + kWordBytes * static_cast<std::size_t>(k);
    const std::size_t padded = (length + 7) / 8 * 8;
    if (at >= padded) {
        return;
    }
    if (at + kWordBytes > padded) {
        StoreFirstBytes(out + at, padded - at, w);
    } else {
        PutWholeWord(out + from, k, w, stream);
    }
}

// A batch of length bytes from in to out: up to 512 blocks in single
// words, more in pairs. All of the input is read before any output is
// written, so out may overlap in. Streaming is asked for whole batches
// alone, whose words go out in address order, as stores that bypass the
// caches fill a line at a time.
void TransformWide(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                   const SlicedKeys& keys, Direction direction, BatchStorage& storage,
                   bool stream) {
    // The next batch's input only in the long calls that stream their
    // output, whose input comes from memory. Shorter calls, whose buffers
    // the caches hold, run some 3% faster without: the processor's own
    // prefetching keeps up there, and the extra lines only crowd the
    // first-level cache.
    if (stream && length == kBatchBlocks * 8) {
        PrefetchNextBatch<kBatchBlocks * 8>(out, in, stream);
    }
    // Whole batches of either size, the common case, read and write their
    // words without asking where the input ends.
    const auto wholeAt = [](const std::uint8_t* from) {
        return [from](int k) { return WholeWordAt(from, k); };
    };
    const auto putWhole = [stream](std::uint8_t* to) {
        return [to, stream](int k, __m512i w) { PutWholeWord(to, k, w, stream); };
    };
    if (length <= kHalfBytes) {
        auto* const words = reinterpret_cast<Wide*>(storage.blocks);
        const auto slice = [words](int i) -> __m512i& { return words[i].v; };
        const bool whole = length == kHalfBytes;
        if (whole) {
            ToSlices(wholeAt(in), slice);
        } else {
            ToSlices([&](int k) { return WordAt(in, length, 0, k); }, slice);
        }
        ForEachPass(keys, direction, [words](const KeyMasks& masks, Direction d) {
            SlicedPass<Circuits>(words, masks, d, Widen{});
        });
        if (whole) {
            FromSlices(slice, putWhole(out));
        } else {
            FromSlices(slice, [&](int k, __m512i w) { PutWord(out, length, 0, k, w, stream); });
        }
        return;
    }
    auto* const pairs = reinterpret_cast<WidePair*>(storage.blocks);
    const auto first = [pairs](int i) -> __m512i& { return pairs[i].a; };
    const auto second = [pairs](int i) -> __m512i& { return pairs[i].b; };
    const bool whole = length == kBatchBlocks * 8;
    if (whole) {
        ToSlices(wholeAt(in), first);
        ToSlices(wholeAt(in + kHalfBytes), second);
    } else {
        ToSlices([&](int k) { return WordAt(in, length, 0, k); }, first);
        ToSlices([&](int k) { return WordAt(in, length, kHalfBytes, k); }, second);
    }
    ForEachPass(keys, direction, [pairs](const KeyMasks& masks, Direction d) {
        SlicedPass<Circuits>(pairs, masks, d, WidenPair{});
    });
    if (whole) {
        FromSlices(first, putWhole(out));
        FromSlices(second, putWhole(out + kHalfBytes));
    } else {
        FromSlices(first, [&](int k, __m512i w) { PutWord(out, length, 0, k, w, stream); });
        FromSlices(second,
                   [&](int k, __m512i w) { PutWord(out, length, kHalfBytes, k, w, stream); });
    }
}

// The streaming stores of the call before anything after it.
void Fence() {
    _mm_sfence();
}

#ifdef VELMORANTIX_INSPECT_ROUND
// The rounds and a step of the transposes out of line, in a build of this
// file for the tests alone: a check of their object code
// (tests/check_branch_free.cmake) finds no branch in them and no memory
// address that depends on the key or the data; keyMask, the pass plan's
// choice of key bits, is public. In the module the transposes are inlined
// among the loops over groups of words, whose branches depend on lengths
// only.
[[gnu::used, gnu::noinline]] void InspectedRound(WidePair* pairs, const std::uint64_t* keyBits,
                                                 const std::uint8_t* keyMask, Wide* words) {
    SlicedRound<Circuits, true>(pairs, keyBits, keyMask, WidenPair{});
    SlicedRound<Circuits, false>(pairs, keyBits, keyMask, WidenPair{});
    SlicedRound<Circuits, true>(words, keyBits, keyMask, Widen{});
    SlicedRound<Circuits, false>(words, keyBits, keyMask, Widen{});
}

[[gnu::used, gnu::noinline]] void InspectedTranspose(__m512i* words) {
    const TransposeRegisters regs;
    __m512i w[8];
    for (int m = 0; m < 8; ++m) {
        w[m] = words[m];
    }
    regs.FirstSteps(w);
    for (int m = 0; m < 8; ++m) {
        words[m] = w[m];
    }
}
#endif

} // namespace

VELMORANTIX_AVX512_END

#include "cipher/batch_entry_points.inc"

} // namespace velmorantix::des::avx512

#endif
