// The AVX2 compact engine. Its code is compiled for AVX2 through a target
// region (dispatch/avx2_target.hpp); everything in the region has internal
// linkage, and it calls no inline function of another header (the pass
// order and block loading it shares with the other engines are its own
// copies, cipher/engine_common.inc, included in the region), so no AVX2
// code can stand in for a portable function elsewhere.

#include "cipher/des_compact_avx2.hpp"

#include "dispatch/avx2_target.hpp"

#if VELMORANTIX_HAVE_AVX2
// Every header before the region, so none of their code is compiled for
// AVX2; des_compact_wiring.hpp is constant data of this unit's own.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/des_compact_wiring.hpp"
#include "cipher/key_pair.hpp"

VELMORANTIX_AVX2_BEGIN

namespace velmorantix::des::compact_avx2 {

#include "cipher/engine_common.inc"

namespace {

using namespace compact::wiring;

// Four 64-bit lanes of a constant vector.
struct alignas(32) Lanes {
    std::uint64_t v[4];
};

// A round keeps each half of a block expanded: byte s of E(X) holds the six
// bits of X that S-box s reads (bits 4s - 1 to 4s + 4, mod 32), so a byte
// shuffle hands every box its input and E costs nothing in the rounds. As
// E only copies bits, E(L ^ f) = E(L) ^ E(f): the rounds never leave the
// form.
constexpr int kFieldBits = 6;

// Where bit p of a half appears in its expanded form.
constexpr std::uint64_t ExpandedPlaces(int p) {
    std::uint64_t places = 0;
    for (int s = 0; s < 8; ++s) {
        const int i = (p - ExpansionShift(s) + 32) % 32;
        if (i < kFieldBits) {
            places |= std::uint64_t{1} << (8 * s + i);
        }
    }
    return places;
}

constexpr std::uint64_t ReversedBits(std::uint64_t x) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) {
        r |= ((x >> i) & 1) << (63 - i);
    }
    return r;
}

// The constants of a round, for Sets sets of boxes. With four sets, two
// blocks go through the rounds in one vector, one in each 128-bit half, so
// no round moves data across the halves: box 2q + l sits in lane l of each
// half of set q. With two sets, a lone block fills the vector: box 4q + l
// in lane l of set q, which takes half as many lookups a round.
// reversedTruth[q][j] holds output bit j of each box, bit-reversed, so a
// shift left by the input brings the bit to the top; place[q][j] the bit's
// places in the expanded form of P's output; select[q] the byte shuffle that
// moves each lane's box input to its bottom byte, zeroing the rest.
template <int Sets> struct RoundTables {
    Lanes reversedTruth[Sets][4];
    Lanes place[Sets][4];
    Lanes select[Sets];
    Lanes keyShift[Sets]; // where each box's six bits sit in a round key
};

template <int Sets> constexpr RoundTables<Sets> MakeRoundTables() {
    RoundTables<Sets> t{};
    constexpr int kBoxesPerSet = 8 / Sets;
    for (int q = 0; q < Sets; ++q) {
        for (int lane = 0; lane < 4; ++lane) {
            const int s = kBoxesPerSet * q + lane % kBoxesPerSet;
            for (int j = 0; j < 4; ++j) {
                t.reversedTruth[q][j].v[lane] = ReversedBits(kSBoxTruth[s][j]);
                t.place[q][j].v[lane] = ExpandedPlaces(kPInverse.of[4 * s + j]);
            }
            // The byte of the lane's own copy within its 128-bit half.
            t.select[q].v[lane] =
                0x8080808080808000 | static_cast<std::uint64_t>(8 * (lane % 2) + s);
            t.keyShift[q].v[lane] = static_cast<std::uint64_t>(compact::kKeyOffset[s]);
        }
    }
    return t;
}

template <int Sets> constexpr RoundTables<Sets> kTables = MakeRoundTables<Sets>();

inline __m256i Load(const Lanes& lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.v));
}

constexpr Lanes EveryLane(std::uint64_t x) {
    return Lanes{{x, x, x, x}};
}

// A constant in every lane.
template <std::uint64_t X> constexpr Lanes kEveryLane = EveryLane(X);

template <std::uint64_t X> inline __m256i Constant() {
    return Load(kEveryLane<X>);
}

// p, with what it points to hidden from the compiler, so that constants
// read through it stay memory operands of the instructions that take them.
// The compiler builds a constant it can see in registers instead, at three
// instructions and a move from a general register each, which is most of
// the key schedule's instructions. (Where constants are few and used by many
// rounds, as in the rounds, the compiler's choice is the better one.)
inline const Lanes* Hidden(const Lanes* p) {
    asm("" : "+r"(p));
    return p;
}

// A constant in every lane as a memory operand.
template <std::uint64_t X> inline __m256i OperandConstant() {
    return Load(*Hidden(&kEveryLane<X>));
}

inline __m256i Splat(std::uint64_t x) {
    return _mm256_set1_epi64x(static_cast<long long>(x));
}

// A fixed bit selection on every lane (see bit_selection.hpp).
template <int Shift> inline __m256i Move(__m256i x) {
    if constexpr (Shift >= 0) {
        return _mm256_slli_epi64(x, Shift);
    } else {
        return _mm256_srli_epi64(x, -Shift);
    }
}

// Each group's mask of a selection, in every lane.
template <const BitSelection& Selection>
constexpr auto kGroupMasks = [] {
    std::array<Lanes, Selection.groupCount> masks{};
    for (int g = 0; g < Selection.groupCount; ++g) {
        masks[g] = EveryLane(Selection.groups[g].mask);
    }
    return masks;
}();

// The groups First to First + Count - 1 of a selection, ORed as a balanced
// tree, with their masks at masks.
template <const BitSelection& Selection, int First, int Count>
inline __m256i Groups(__m256i x, const Lanes* masks) {
    if constexpr (Count == 1) {
        // A constant here, so no accessor is called at run time.
        constexpr int kShift = Selection.groups[First].shift;
        return Move<kShift>(_mm256_and_si256(x, Load(masks[First])));
    } else {
        return _mm256_or_si256(Groups<Selection, First, Count / 2>(x, masks),
                               Groups<Selection, First + Count / 2, Count - Count / 2>(x, masks));
    }
}

// The masks are memory operands (see Hidden), from one pointer.
template <const BitSelection& Selection> inline __m256i Select(__m256i x) {
    return Groups<Selection, 0, Selection.groupCount>(x, Hidden(kGroupMasks<Selection>.data()));
}

// One delta swap: the bits under mask trade places with those Shift above.
template <int Shift, std::uint64_t Mask> inline __m256i DeltaSwap(__m256i x) {
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, Shift)), Constant<Mask>());
    return _mm256_xor_si256(_mm256_xor_si256(x, t), _mm256_slli_epi64(t, Shift));
}

// Bit c of byte r to bit r of byte c in every lane.
inline __m256i TransposeBits8x8(__m256i x) {
    x = DeltaSwap<7, 0x00AA00AA00AA00AA>(x);
    x = DeltaSwap<14, 0x0000CCCC0000CCCC>(x);
    return DeltaSwap<28, 0x00000000F0F0F0F0>(x);
}

// A byte shuffle, the same in every 64-bit lane.
#define VX_LANE_BYTES(a, b, c, d, e, f, g, h)                                                      \
    a, b, c, d, e, f, g, h, (a) + 8, (b) + 8, (c) + 8, (d) + 8, (e) + 8, (f) + 8, (g) + 8, (h) + 8
#define VX_EACH_LANE(...) _mm256_setr_epi8(VX_LANE_BYTES(__VA_ARGS__), VX_LANE_BYTES(__VA_ARGS__))

inline __m256i ReverseBytes(__m256i x) {
    return _mm256_shuffle_epi8(x, VX_EACH_LANE(7, 6, 5, 4, 3, 2, 1, 0));
}

// Bit t of byte c of the result is bit c of byte 7 - t of x: a block's (or
// a key's) bit columns as bytes, in every lane.
inline __m256i Columns(__m256i x) {
    return TransposeBits8x8(ReverseBytes(x));
}

// IP is a transpose of a block's 8 x 8 bit matrix: byte m of its output is
// column c(m), with c = 1, 3, 5, 7, 0, 2, 4, 6. So a byte reversal, the
// transpose and a byte shuffle make it, about 20 operations against some 90
// for the general selection. It stands twice on a lone block's critical
// path.
inline __m256i Ip(__m256i x) {
    return _mm256_shuffle_epi8(Columns(x), VX_EACH_LANE(1, 3, 5, 7, 0, 2, 4, 6));
}

// IP^-1: the same steps undone in reverse order.
inline __m256i IpInverse(__m256i x) {
    return ReverseBytes(
        TransposeBits8x8(_mm256_shuffle_epi8(x, VX_EACH_LANE(4, 0, 5, 1, 6, 2, 7, 3))));
}

// PC-1 takes columns too: C is columns 0, 1, 2 and the low half of column
// 3; D is columns 6, 5, 4 and the high half of column 3.
inline void Pc1(__m256i key, __m256i& c, __m256i& d) {
    const __m256i columns = Columns(key);
    c = _mm256_and_si256(columns, OperandConstant<kLow28>());
    // Bytes 4-7 of the shuffle are not used.
    const __m256i bytes = _mm256_shuffle_epi8(columns, VX_EACH_LANE(6, 5, 4, 3, 3, 3, 3, 3));
    d = _mm256_or_si256(
        _mm256_and_si256(bytes, OperandConstant<0x00FFFFFF>()),
        _mm256_and_si256(_mm256_srli_epi64(bytes, 4), OperandConstant<0x0F000000>()));
}

// E(X) for X in dword D of each 64-bit lane (the L or R of a block's
// state), in the lane. Byte 2k of E(X) is bits 8k - 1 to 8k + 4 of X, in
// X's bytes k - 1 and k; byte 2k + 1 is bits 8k + 3 to 8k + 8, in bytes k and
// k + 1. So two byte shuffles pair up the bytes each 16-bit word needs, and a
// shift in each word brings the six bits into place.
template <int D> inline __m256i Expanded(__m256i x) {
    constexpr int b = 4 * D;
    const __m256i even = _mm256_shuffle_epi8(
        x, VX_EACH_LANE(b + 3, b + 0, b + 0, b + 1, b + 1, b + 2, b + 2, b + 3));
    const __m256i odd = _mm256_shuffle_epi8(
        x, VX_EACH_LANE(b + 0, b + 1, b + 1, b + 2, b + 2, b + 3, b + 3, b + 0));
    return _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi16(even, 7), Constant<0x003F003F003F003F>()),
        _mm256_and_si256(_mm256_slli_epi16(odd, 5), Constant<0x3F003F003F003F00>()));
}

// Byte 2k of E(X), bits 1-4, and byte 2k + 1, bits 1-4, make byte k of X:
// X's bytes, in the low byte of each 16-bit word.
inline __m256i ContractedBytes(__m256i e) {
    return _mm256_or_si256(
        _mm256_and_si256(_mm256_srli_epi16(e, 1), Constant<0x000F000F000F000F>()),
        _mm256_and_si256(_mm256_srli_epi16(e, 5), Constant<0x00F000F000F000F0>()));
}

// Back from E(L) and E(R) to L in the even dwords and R in the odd ones.
inline __m256i Plain(__m256i left, __m256i right) {
    constexpr int z = -128; // a zero byte: its top bit set
    return _mm256_or_si256(
        _mm256_shuffle_epi8(ContractedBytes(left), VX_EACH_LANE(0, 2, 4, 6, z, z, z, z)),
        _mm256_shuffle_epi8(ContractedBytes(right), VX_EACH_LANE(z, z, z, z, 0, 2, 4, 6)));
}

#undef VX_EACH_LANE
#undef VX_LANE_BYTES

// Each box's six key bits of a round, alone in its lane, for Sets sets:
// worked out once a round for all the chains that take the key.
template <int Sets> struct BoxKeys { __m256i of[Sets]; };

template <int Sets> [[gnu::always_inline]] inline BoxKeys<Sets> BoxKeysOf(__m256i key) {
    const RoundTables<Sets>& tables = kTables<Sets>;
    BoxKeys<Sets> k;
    for (int q = 0; q < Sets; ++q) {
        k.of[q] =
            _mm256_and_si256(_mm256_srlv_epi64(key, Load(tables.keyShift[q])), Constant<63>());
    }
    return k;
}

// E(f(R, K)) = E(P(S(E(R) xor K))) for the blocks of a vector, from E(R)
// (with four sets, one block in each 128-bit half; with two, one block in
// all four lanes) and the round's box keys; the result in the same form.
template <int Sets>
[[gnu::always_inline]] inline __m256i F(__m256i expanded, const BoxKeys<Sets>& keys) {
    const RoundTables<Sets>& tables = kTables<Sets>;
    const __m256i zero = _mm256_setzero_si256();
    __m256i sets[Sets];
    for (int q = 0; q < Sets; ++q) {
        // Each box's input v, alone in its lane: shifting the reversed truth
        // constant left by it brings the bit for v to the top, where a
        // signed compare turns it into a mask for the bit's places.
        const __m256i input =
            _mm256_xor_si256(_mm256_shuffle_epi8(expanded, Load(tables.select[q])), keys.of[q]);
        __m256i bits[4];
        for (int j = 0; j < 4; ++j) {
            const __m256i top = _mm256_sllv_epi64(Load(tables.reversedTruth[q][j]), input);
            bits[j] = _mm256_and_si256(_mm256_cmpgt_epi64(zero, top), Load(tables.place[q][j]));
        }
        sets[q] =
            _mm256_or_si256(_mm256_or_si256(bits[0], bits[1]), _mm256_or_si256(bits[2], bits[3]));
    }
    // Each lane holds the bits of its boxes: join the lanes.
    if constexpr (Sets == 4) {
        const __m256i x =
            _mm256_or_si256(_mm256_or_si256(sets[0], sets[1]), _mm256_or_si256(sets[2], sets[3]));
        // The two lanes of each 128-bit half, one block's boxes.
        return _mm256_or_si256(x, _mm256_shuffle_epi32(x, 0x4E));
    } else {
        static_assert(Sets == 2);
        __m256i x = _mm256_or_si256(sets[0], sets[1]);
        // The lanes of each half, then the halves.
        x = _mm256_or_si256(x, _mm256_shuffle_epi32(x, 0x4E));
        return _mm256_or_si256(x, _mm256_permute2x128_si256(x, x, 1));
    }
}

// The halves of N vectors of blocks in the layout of Sets sets, each
// vector a chain of dependent instructions. Inlined, so the halves stay in
// registers.
template <int Sets, std::size_t N> struct Chains {
    __m256i left[N];
    __m256i right[N];

    [[gnu::always_inline]] void IntoLeft(__m256i key) {
        const BoxKeys<Sets> k = BoxKeysOf<Sets>(key);
        for (std::size_t v = 0; v < N; ++v) {
            left[v] = _mm256_xor_si256(left[v], F<Sets>(right[v], k));
        }
    }
    [[gnu::always_inline]] void IntoRight(__m256i key) {
        const BoxKeys<Sets> k = BoxKeysOf<Sets>(key);
        for (std::size_t v = 0; v < N; ++v) {
            right[v] = _mm256_xor_si256(right[v], F<Sets>(left[v], k));
        }
    }
};

// The 16 rounds of one pass for every chain, side by side (difference C:
// no exchange after the last).
template <typename... Groups>
[[gnu::always_inline]] inline void Pass(const compact::RoundKeys& keys, Direction direction,
                                        Groups&... groups) {
    if (direction == Direction::Encrypt) {
        for (int step = 0; step < 16; step += 2) {
            const __m256i even = Splat(keys[step]);
            (groups.IntoLeft(even), ...);
            const __m256i odd = Splat(keys[step + 1]);
            (groups.IntoRight(odd), ...);
        }
    } else {
        for (int step = 15; step > 0; step -= 2) {
            const __m256i odd = Splat(keys[step]);
            (groups.IntoRight(odd), ...);
            const __m256i even = Splat(keys[step - 1]);
            (groups.IntoLeft(even), ...);
        }
    }
}

template <typename... Groups>
void Passes(const compact::Keys& keys, Direction direction, Groups&... groups) {
    // The IP^-1 of one pass and the IP of the next cancel out. Each pass
    // inlined, so the chains stay in registers.
    ForEachPass(
        keys, direction,
        [&](const compact::RoundKeys& roundKeys, Direction d)
            __attribute__((always_inline)) { Pass(roundKeys, d, groups...); });
}

// The 64-bit lanes a, a, b, b of a word of blocks.
template <int A, int B> inline __m256i Lanes2(__m256i state) {
    return _mm256_permute4x64_epi64(state, A | (A << 2) | (B << 4) | (B << 6));
}

// A lone block, in the first lane of word; the result in the same lane.
__m256i Lone(__m256i word, const compact::Keys& keys, Direction direction) {
    const __m256i state = _mm256_broadcastq_epi64(_mm256_castsi256_si128(Ip(word)));
    Chains<2, 1> lone{{Expanded<0>(state)}, {Expanded<1>(state)}};
    Passes(keys, direction, lone);
    return IpInverse(Plain(lone.left[0], lone.right[0]));
}

// A lone block (the first word of blocks, 32-byte aligned), in place.
void TransformLone(std::uint64_t* blocks, const compact::Keys& keys, Direction direction) {
    auto* words = reinterpret_cast<__m256i*>(blocks);
    _mm256_store_si256(words, Lone(_mm256_load_si256(words), keys, direction));
}

// 2 * Pairs + Lone blocks at blocks (32-byte aligned, whole words of four)
// through every pass of the call, in place: Pairs pairs, and an odd last
// block alone, beside them.
template <std::size_t Pairs, std::size_t Lone>
void TransformPairs(std::uint64_t* blocks, const compact::Keys& keys, Direction direction) {
    constexpr std::size_t kSlots = Pairs + Lone; // pairs, the lone block as one
    constexpr std::size_t kWords = (kSlots + 1) / 2;
    auto* words = reinterpret_cast<__m256i*>(blocks);
    Chains<4, Pairs> pairs;
    Chains<2, 1> lone;
    for (std::size_t w = 0; w < kWords; ++w) {
        const __m256i state = Ip(_mm256_load_si256(words + w));
        for (std::size_t p = 2 * w; p < kSlots && p < 2 * w + 2; ++p) {
            const bool first = p % 2 == 0; // lanes 0 and 1, or 2 and 3
            if (p == Pairs) {
                const __m256i block = first ? Lanes2<0, 0>(state) : Lanes2<2, 2>(state);
                lone.left[0] = Expanded<0>(block);
                lone.right[0] = Expanded<1>(block);
                continue;
            }
            // Blocks 2p and 2p + 1, one in each 128-bit half.
            const __m256i two = first ? Lanes2<0, 1>(state) : Lanes2<2, 3>(state);
            pairs.left[p] = Expanded<0>(two);
            pairs.right[p] = Expanded<1>(two);
        }
    }
    if constexpr (Lone > 0) {
        Passes(keys, direction, pairs, lone);
    } else {
        Passes(keys, direction, pairs);
    }
    // Each slot as (block a, a, block b, b) in its lanes; the lone block's
    // b is nothing.
    const auto slot = [&](std::size_t p) {
        if (p >= kSlots) {
            return _mm256_setzero_si256();
        }
        if (p == Pairs) {
            return _mm256_blend_epi32(Plain(lone.left[0], lone.right[0]), _mm256_setzero_si256(),
                                      0xF0);
        }
        return Plain(pairs.left[p], pairs.right[p]);
    };
    for (std::size_t w = 0; w < kWords; ++w) {
        // Two slots as (block 4w, 4w + 1, 4w + 2, 4w + 3).
        const __m256i joined =
            _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(slot(2 * w), slot(2 * w + 1)), 0xD8);
        _mm256_store_si256(words + w, IpInverse(joined));
    }
}

// Count blocks side by side, in place: a lone one, or pairs and an odd last
// one beside them.
template <std::size_t Count>
void TransformCount(std::uint64_t* blocks, const compact::Keys& keys, Direction direction) {
    if constexpr (Count == 1) {
        TransformLone(blocks, keys, direction);
    } else {
        TransformPairs<Count / 2, Count % 2>(blocks, keys, direction);
    }
}

// count (1 to Most) blocks side by side, in place.
template <std::size_t Most>
void TransformGroup(std::uint64_t* blocks, std::size_t count, const compact::Keys& keys,
                    Direction direction) {
    if constexpr (Most > 1) {
        if (count < Most) {
            TransformGroup<Most - 1>(blocks, count, keys, direction);
            return;
        }
    }
    TransformCount<Most>(blocks, keys, direction);
}

// The most blocks that go through the rounds side by side: six pairs, each
// a chain the processor overlaps with the others. More would not fit the
// 16 vector registers.
constexpr std::size_t kSideBySide = 12;

// The blocks are loaded a word of four at a time.
static_assert(kMaxBlocks % 4 == 0 && kSideBySide % 4 == 0);

// Word w (blocks 4w to 4w + 3) of the input, zero-padded.
inline __m256i WordAt(const std::uint8_t* in, std::size_t length, std::size_t w) {
    if (32 * w + 32 <= length) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * w));
    }
    const auto at = [&](std::size_t i) { return static_cast<long long>(BlockAt(in, length, i)); };
    return _mm256_setr_epi64x(at(4 * w), at(4 * w + 1), at(4 * w + 2), at(4 * w + 3));
}

void TransformBlocks(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                     const compact::Keys& keys, Direction direction) {
    // All of the input first, then the rounds, then the output: the buffers
    // may overlap. The input goes into registers, or into held a whole word
    // at a time, so the rounds' loads of it come straight from those stores
    // (a load that several smaller stores wrote waits for them to reach the
    // cache).
    const std::size_t blocks = (length + 7) / 8;
    if (blocks == 1) {
        const __m256i result = Lone(WordAt(in, length, 0), keys, direction);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(result));
        return;
    }
    const std::size_t words = (blocks + 3) / 4;
    alignas(32) std::uint64_t held[kMaxBlocks];
    for (std::size_t w = 0; w < words; ++w) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(held) + w, WordAt(in, length, w));
    }
    // Groups of up to kSideBySide blocks, each starting on a whole word.
    for (std::size_t first = 0; first < blocks; first += kSideBySide) {
        const std::size_t count = blocks - first < kSideBySide ? blocks - first : kSideBySide;
        TransformGroup<kSideBySide>(held + first, count, keys, direction);
    }
    for (std::size_t w = 0; w < blocks / 4; ++w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + w,
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(held) + w));
    }
    for (std::size_t i = blocks / 4 * 4; i < blocks; ++i) {
        std::memcpy(out + 8 * i, held + i, 8);
    }
    // held is plain text or cipher text of the call, in memory here. A few
    // vector stores, which the empty asm that may read held keeps from being
    // removed as dead, cost less than a call to wipe it.
    for (std::size_t w = 0; w < words; ++w) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(held) + w, _mm256_setzero_si256());
    }
    asm volatile("" : : "r"(held) : "memory");
}

// How far C and D have rotated by rounds 8h, 8h + 2, 8h + 4 and 8h + 6
// (kRotationEven[h]) and by the odd rounds after them (kRotationOdd[h]).
constexpr Lanes RotationLanes(int h, int odd) {
    Lanes lanes{};
    for (int p = 0; p < 4; ++p) {
        lanes.v[p] = static_cast<std::uint64_t>(kRotation[8 * h + 2 * p + odd]);
    }
    return lanes;
}
constexpr Lanes kRotationEven[2] = {RotationLanes(0, 0), RotationLanes(1, 0)};
constexpr Lanes kRotationOdd[2] = {RotationLanes(0, 1), RotationLanes(1, 1)};

// C and D of a key, each twice over so a rotation is a shift, for rounds
// 8h to 8h + 7: round 2p in the low half of lane p - 4h, round 2p + 1 in
// its high half.
inline __m256i RoundPairs(__m256i twice, std::size_t h) {
    const __m256i low28 = OperandConstant<kLow28>();
    return _mm256_or_si256(
        _mm256_and_si256(_mm256_srlv_epi64(twice, Load(kRotationEven[h])), low28),
        _mm256_slli_epi64(_mm256_and_si256(_mm256_srlv_epi64(twice, Load(kRotationOdd[h])), low28),
                          32));
}

void ExpandKeyWide(const std::uint8_t* bytes8, compact::RoundKeys& keys) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes8, 8);
    const __m256i key = Splat(word);
    __m256i c;
    __m256i d;
    Pc1(key, c, d);
    const __m256i cc = _mm256_or_si256(c, _mm256_slli_epi64(c, 28));
    const __m256i dd = _mm256_or_si256(d, _mm256_slli_epi64(d, 28));
    const __m256i low32 = OperandConstant<kLow32>();
    for (std::size_t h = 0; h < 2; ++h) {
        const __m256i fromC = Select<kPc2CPair>(RoundPairs(cc, h));
        const __m256i fromD = Select<kPc2DPair>(RoundPairs(dd, h));
        const __m256i even =
            _mm256_or_si256(_mm256_and_si256(fromC, low32), _mm256_slli_epi64(fromD, 32));
        const __m256i odd =
            _mm256_or_si256(_mm256_srli_epi64(fromC, 32), _mm256_andnot_si256(low32, fromD));
        // Lanes (even 0, odd 0, even 2, odd 2) and (even 1, odd 1, ...),
        // then in round order.
        const __m256i lo = _mm256_unpacklo_epi64(even, odd);
        const __m256i hi = _mm256_unpackhi_epi64(even, odd);
        auto* at = reinterpret_cast<__m256i*>(keys + 8 * h);
        _mm256_storeu_si256(at, _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

} // namespace

VELMORANTIX_AVX2_END

#include "cipher/compact_entry_points.inc"

} // namespace velmorantix::des::compact_avx2

#endif
