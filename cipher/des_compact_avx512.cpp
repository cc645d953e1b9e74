// The AVX-512 compact engine. Its code is compiled for AVX-512 through a
// target region (dispatch/avx512_target.hpp), or against SIMDe's portable
// intrinsics in a build that emulates them; everything in the region has
// internal linkage, and it calls no inline function of another header (the
// pass order and block loading are its own copies, cipher/engine_common.inc
// and cipher/engine_avx512.inc, included in the region).
//
// The forms a half takes in the rounds, for one block in a 64-bit lane:
//   - the expanded form: 64 bits in which each box's input bits stand in a
//     window of consecutive bits (kWindowStart), one bit a box input;
//   - the lookup form: the same 64 bits, transposed as gf2p8affineqb
//     transposes a lane's 8 x 8 bit matrix, so that bit p of byte 7 - b is
//     bit b of byte p of the expanded form. Bit b of every expanded byte
//     then comes from byte 7 - b of the lookup form, and that byte is one
//     S-box's lookup: the box kResidueBox[b] feeds bit b of every byte. So
//     a window of consecutive expanded bits reads the boxes in the cyclic
//     order of kResidueBox.
// A round turns the source half's lookup form (with the round key in it)
// into the expanded form (one transpose), cuts each box's window out of it
// into the byte that box's lookup works on (one vpmultishiftqb), looks the
// boxes up (vpermt2b on tables in registers, each zeroing the bytes of the
// other boxes), and joins the results with the target half's lookup form
// and the next round key, which is the next round's source in its lookup
// form. The tables hold each box's four output bits where P and E send
// them: one bit for each byte of the expanded form that needs it.
//
// Each box takes its six inputs from six different boxes of the round
// before and misses two. A six-bit window needs those two next to each
// other in the cyclic order; the missed pairs form a cycle of five boxes
// and one of three, so no order has all eight pairs next to each other, at
// most six. The two other boxes take seven-bit windows, one bit of which
// comes from a box they do not read, and their tables ignore it; their
// lookups take 128-byte tables of their own, while the six-bit boxes share
// theirs in pairs, bit 6 of the index (a constant bit of the expanded form,
// set through the round keys) picking the box.

#include "cipher/des_compact_avx512.hpp"

#include "dispatch/avx512_target.hpp"

#if VELMORANTIX_HAVE_AVX512
// Every header before the region, so none of their code is compiled for
// AVX-512; des_compact_wiring.hpp is constant data of this unit's own.
#include "dispatch/avx512_intrinsics.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/des_compact_wiring.hpp"
#include "cipher/des_key_schedule.hpp"
#include "cipher/des_tables.hpp"
#include "cipher/key_pair.hpp"

namespace velmorantix::des::compact_avx512 {

namespace {

// The box that feeds bit b of every byte of the expanded form.
constexpr std::array<int, 8> kResidueBox = {0, 1, 3, 5, 2, 7, 4, 6};

// Where each box's window starts in the expanded form. The windows' input
// bits do not overlap, and the bit after each six-bit window is free for
// the pair's select bit; the bits after that are read but not used.
constexpr std::array<int, 8> kWindowStart = {1, 19, 54, 12, 40, 26, 33, 47};

// The six-bit boxes sharing a lookup: bit 6 of the index is 0 for the
// first, 1 for the second. The seven-bit boxes look up alone.
constexpr int kPairs[3][2] = {{1, 2}, {3, 4}, {6, 7}};
constexpr int kSingles[2] = {0, 5};

// The half bit that input i of box t reads (E), and the box and output bit
// whose result P puts into half bit r.
consteval int InputBit(int t, int i) {
    return E[6 * t + i] - 1;
}
consteval int SourceBox(int r) {
    return (P[r] - 1) / 4;
}
consteval int SourceBit(int r) {
    return (P[r] - 1) % 4;
}

// Bit m of the lookup form is bit ExpandedOf(m) of the expanded form.
consteval int ExpandedOf(int m) {
    return 8 * (m % 8) + 7 - m / 8;
}
consteval int LookupOf(int q) {
    return 8 * (7 - q % 8) + q / 8;
}

struct Layout {
    int residue[8];           // the bit of each expanded byte that box s feeds
    int length[8];            // of each box's window: 6 or 7
    int windowInput[8][7];    // the box input at each window bit, -1: not read
    int expandedInput[64];    // 8 * box + input at an input bit, -1 elsewhere
    int selectBit[8];         // the select bit after a six-bit window, -1
    std::uint64_t selectOnes; // the expanded bits set to pick second boxes
    bool valid;
};

// The layout's places, and whether it holds: every window reads its box's
// inputs and nothing else of use, no two windows share an input bit, and
// each select bit is free.
consteval Layout MakeLayout() {
    Layout l{};
    l.valid = true;
    for (int b = 0; b < 8; ++b) {
        l.residue[kResidueBox[b]] = b;
    }
    for (int& input : l.expandedInput) {
        input = -1;
    }
    for (int t = 0; t < 8; ++t) {
        l.selectBit[t] = -1;
        l.length[t] = t == kSingles[0] || t == kSingles[1] ? 7 : 6;
        int inputsSeen = 0;
        for (int w = 0; w < 7; ++w) {
            l.windowInput[t][w] = -1;
            if (w >= l.length[t]) {
                continue;
            }
            const int q = (kWindowStart[t] + w) % 64;
            const int box = kResidueBox[q % 8];
            for (int i = 0; i < 6; ++i) {
                if (SourceBox(InputBit(t, i)) == box) {
                    l.windowInput[t][w] = i;
                }
            }
            if (l.windowInput[t][w] < 0) {
                continue;
            }
            inputsSeen |= 1 << l.windowInput[t][w];
            if (l.expandedInput[q] >= 0) {
                l.valid = false;
            }
            l.expandedInput[q] = 8 * t + l.windowInput[t][w];
        }
        // Six of the window's bits are the box's six inputs.
        if (inputsSeen != 63) {
            l.valid = false;
        }
    }
    for (const auto& pair : kPairs) {
        for (int k = 0; k < 2; ++k) {
            const int t = pair[k];
            const int q = (kWindowStart[t] + 6) % 64;
            if (l.length[t] != 6 || l.expandedInput[q] >= 0) {
                l.valid = false;
            }
            for (const int other : l.selectBit) {
                if (other == q) {
                    l.valid = false;
                }
            }
            l.selectBit[t] = q;
            if (k == 1) {
                l.selectOnes |= std::uint64_t{1} << q;
            }
        }
    }
    return l;
}

constexpr Layout kLayout = MakeLayout();
static_assert(kLayout.valid, "the windows read every box's inputs, apart");

// The byte of a lane where box t's lookup sits: the one the transpose
// turns into bit `residue` of every expanded byte.
consteval int LookupByte(int t) {
    return 7 - kLayout.residue[t];
}

struct alignas(64) Bytes64 {
    std::uint8_t b[64];
};

// Box t's eight result bits for input v (bit i: input i): bit p is the
// output bit that expanded bit 8p + residue, an input bit of some box,
// takes from box t.
consteval std::uint8_t BoxResult(int t, int v) {
    int y = 0;
    for (int p = 0; p < 8; ++p) {
        const int at = kLayout.expandedInput[8 * p + kLayout.residue[t]];
        if (at < 0) {
            continue;
        }
        const int r = InputBit(at / 8, at % 8);
        const int j = SourceBit(r);
        y |= static_cast<int>((compact::wiring::kSBoxTruth[t][j] >> v) & 1) << p;
    }
    return static_cast<std::uint8_t>(y);
}

// Entry index of box t's table: bit w of the index is window bit w.
consteval std::uint8_t TableEntry(int t, int index) {
    int v = 0;
    for (int w = 0; w < kLayout.length[t]; ++w) {
        const int i = kLayout.windowInput[t][w];
        if (i >= 0 && ((index >> w) & 1) != 0) {
            v |= 1 << i;
        }
    }
    return BoxResult(t, v);
}

// The 64 bytes from entry first of box t's table.
consteval Bytes64 TableBytes(int t, int first) {
    Bytes64 table{};
    for (int e = 0; e < 64; ++e) {
        table.b[e] = TableEntry(t, first + e);
    }
    return table;
}

// The bytes of box t's lookups in every lane.
consteval std::uint64_t LaneBytes(int t) {
    std::uint64_t mask = 0;
    for (int lane = 0; lane < 8; ++lane) {
        mask |= std::uint64_t{1} << (8 * lane + LookupByte(t));
    }
    return mask;
}

struct Constants {
    Bytes64 pair[3][2];   // each pair's tables, the first box's and the second's
    Bytes64 single[2][2]; // each seven-bit box's 128 entries
    Bytes64 control;      // the multishift control: each box's window start
    std::uint64_t pairMask[3];
    std::uint64_t singleMask[2];
};

consteval Constants MakeConstants() {
    Constants c{};
    for (int k = 0; k < 3; ++k) {
        c.pair[k][0] = TableBytes(kPairs[k][0], 0);
        c.pair[k][1] = TableBytes(kPairs[k][1], 0);
        c.pairMask[k] = LaneBytes(kPairs[k][0]) | LaneBytes(kPairs[k][1]);
    }
    for (int k = 0; k < 2; ++k) {
        c.single[k][0] = TableBytes(kSingles[k], 0);
        c.single[k][1] = TableBytes(kSingles[k], 64);
        c.singleMask[k] = LaneBytes(kSingles[k]);
    }
    for (int t = 0; t < 8; ++t) {
        for (int lane = 0; lane < 8; ++lane) {
            c.control.b[8 * lane + LookupByte(t)] = static_cast<std::uint8_t>(kWindowStart[t]);
        }
    }
    return c;
}

constexpr Constants kConstants = MakeConstants();

// Byte p of each lane is 1 << p: gf2p8affineqb with a lane of data as its
// matrix then puts bit p of byte 7 - b into bit b of byte p.
constexpr std::uint64_t kTranspose = 0x8040201008040201;

// The lookup form's bits that hold inputs; the others stay zero.
consteval std::uint64_t MakeInputBits() {
    std::uint64_t bits = 0;
    for (int m = 0; m < 64; ++m) {
        if (kLayout.expandedInput[ExpandedOf(m)] >= 0) {
            bits |= std::uint64_t{1} << m;
        }
    }
    return bits;
}
constexpr std::uint64_t kInputBits = MakeInputBits();

// The select bits in the lookup form, joined into every round key.
consteval std::uint64_t MakeSelectLookup() {
    std::uint64_t bits = 0;
    for (int q = 0; q < 64; ++q) {
        if (((kLayout.selectOnes >> q) & 1) != 0) {
            bits |= std::uint64_t{1} << LookupOf(q);
        }
    }
    return bits;
}
constexpr std::uint64_t kSelectLookup = MakeSelectLookup();

// The key schedule's gathers: bit m of round key r in the lookup form is
// key bit kKeySelect[r].b[m] (masked by kInputBits).
consteval std::array<Bytes64, 16> MakeKeySelect() {
    std::array<Bytes64, 16> select{};
    for (int r = 0; r < 16; ++r) {
        for (int m = 0; m < 64; ++m) {
            const int at = kLayout.expandedInput[ExpandedOf(m)];
            if (at >= 0) {
                select[r].b[m] = kRoundKeySource[r][6 * (at / 8) + at % 8];
            }
        }
    }
    return select;
}
constexpr std::array<Bytes64, 16> kKeySelect = MakeKeySelect();

// Moving bits between a lane's forms takes eight bit gathers, gather u
// giving bit u of every byte of the result: bit c of gather u's lane is
// source bit select[u].b[8 * lane + c], and only the bits in mask[u] are
// kept. The mask is applied as the gathered bits become bytes (kept[u]:
// bit u in each byte that mask[u] keeps), not in the gather itself, whose
// masked form issues at well under half the rate here (Zen 5).
struct Gathers {
    Bytes64 select[8];
    std::uint64_t mask[8];
    Bytes64 kept[8];
    int source[8]; // which of two sources each gather reads
    bool valid;
};

// kept from mask.
consteval void SetKept(Gathers& g) {
    for (int u = 0; u < 8; ++u) {
        for (int j = 0; j < 64; ++j) {
            g.kept[u].b[j] = static_cast<std::uint8_t>(((g.mask[u] >> j) & 1) != 0 ? 1 << u : 0);
        }
    }
}

// From a block to the lookup form of its half after IP (0: L, 1: R).
consteval Gathers MakeHalfGathers(int half) {
    Gathers g{};
    g.valid = true;
    for (int u = 0; u < 8; ++u) {
        for (int c = 0; c < 8; ++c) {
            const int at = kLayout.expandedInput[ExpandedOf(8 * c + u)];
            if (at < 0) {
                continue;
            }
            const int r = InputBit(at / 8, at % 8);
            for (int lane = 0; lane < 8; ++lane) {
                g.select[u].b[8 * lane + c] = static_cast<std::uint8_t>(IP[32 * half + r] - 1);
                g.mask[u] |= std::uint64_t{1} << (8 * lane + c);
            }
        }
    }
    SetKept(g);
    return g;
}

// From the halves' lookup forms (source 0: L, 1: R) to the block after
// IP^-1: output bit 8c + u is state bit IP_INV[8c + u] - 1, which every
// gather finds in one half.
consteval Gathers MakeBlockGathers() {
    Gathers g{};
    g.valid = true;
    for (int u = 0; u < 8; ++u) {
        g.source[u] = -1;
        for (int c = 0; c < 8; ++c) {
            const int s = IP_INV[8 * c + u] - 1;
            if (g.source[u] >= 0 && g.source[u] != s / 32) {
                g.valid = false;
            }
            g.source[u] = s / 32;
            int found = -1;
            for (int q = 0; q < 64 && found < 0; ++q) {
                const int at = kLayout.expandedInput[q];
                if (at >= 0 && InputBit(at / 8, at % 8) == s % 32) {
                    found = LookupOf(q);
                }
            }
            if (found < 0) {
                g.valid = false;
            }
            for (int lane = 0; lane < 8; ++lane) {
                g.select[u].b[8 * lane + c] = static_cast<std::uint8_t>(found);
            }
        }
        g.mask[u] = ~std::uint64_t{0};
    }
    SetKept(g);
    return g;
}

constexpr Gathers kLeftGathers = MakeHalfGathers(0);
constexpr Gathers kRightGathers = MakeHalfGathers(1);
constexpr Gathers kBlockGathers = MakeBlockGathers();
static_assert(kBlockGathers.valid, "each output bit of a gather from one half");

} // namespace

} // namespace velmorantix::des::compact_avx512

VELMORANTIX_AVX512_BEGIN

namespace velmorantix::des::compact_avx512 {

#include "cipher/engine_avx512.inc"
#include "cipher/engine_common.inc"

namespace {

inline __m512i Load(const Bytes64& bytes) {
    return _mm512_load_si512(bytes.b);
}

inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

inline __m512i Or3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0xFE);
}

// The eight gathers of g from source (or, for gathers of source 1, from
// other), joined.
[[gnu::always_inline]] inline __m512i Gather(const Gathers& g, __m512i source, __m512i other) {
    __m512i bits[8];
    for (int u = 0; u < 8; ++u) {
        const __mmask64 k =
            _mm512_bitshuffle_epi64_mask(g.source[u] == 1 ? other : source, Load(g.select[u]));
        bits[u] = _mm512_maskz_mov_epi8(k, Load(g.kept[u]));
    }
    return Or3(Or3(bits[0], bits[1], bits[2]), Or3(bits[3], bits[4], bits[5]),
               _mm512_or_si512(bits[6], bits[7]));
}

// The round's constants, in registers for a whole call.
struct Registers {
    __m512i pair[3][2];
    __m512i single[2][2];
    __m512i control;
    __m512i transpose;

    [[gnu::always_inline]] Registers() {
        for (int k = 0; k < 3; ++k) {
            pair[k][0] = Load(kConstants.pair[k][0]);
            pair[k][1] = Load(kConstants.pair[k][1]);
        }
        for (int k = 0; k < 2; ++k) {
            single[k][0] = Load(kConstants.single[k][0]);
            single[k][1] = Load(kConstants.single[k][1]);
        }
        control = Load(kConstants.control);
        transpose = _mm512_set1_epi64(static_cast<long long>(kTranspose));
    }

    // The lookup form of f(source) ^ target ^ key, from the source's lookup
    // form with its round key (m), and target ^ key.
    [[gnu::always_inline]] __m512i Round(__m512i m, __m512i targetAndKey) const {
        const __m512i expanded = _mm512_gf2p8affine_epi64_epi8(transpose, m, 0);
        const __m512i index = _mm512_multishift_epi64_epi8(control, expanded);
        const auto pairLookup = [&](int k) {
            return _mm512_maskz_permutex2var_epi8(static_cast<__mmask64>(kConstants.pairMask[k]),
                                                  pair[k][0], index, pair[k][1]);
        };
        const auto singleLookup = [&](int k) {
            return _mm512_maskz_permutex2var_epi8(static_cast<__mmask64>(kConstants.singleMask[k]),
                                                  single[k][0], index, single[k][1]);
        };
        return _mm512_xor_si512(Xor3(pairLookup(0), pairLookup(1), pairLookup(2)),
                                Xor3(singleLookup(0), singleLookup(1), targetAndKey));
    }
};

// The lookup forms of L and R of N vectors of blocks, each vector a chain
// of dependent instructions the processor overlaps with the others.
template <std::size_t N> struct Halves {
    __m512i left[N];
    __m512i right[N];
};

inline __m512i KeyAt(const std::uint64_t* key) {
    return _mm512_set1_epi64(static_cast<long long>(*key));
}

// The 16 rounds of one pass (difference C: no exchange after the last).
// Encryption runs L ^= f(R), R ^= f(L), ... with keys 0, 1, ...;
// decryption R ^= f(L), L ^= f(R), ... with keys 15, 14, ..., which is the
// same with the halves' names exchanged.
template <std::size_t N>
[[gnu::always_inline]] inline void PassOf(const compact::RoundKeys& keys, Direction direction,
                                          Halves<N>& h) {
    const Registers regs;
    const bool encrypt = direction == Direction::Encrypt;
    const std::uint64_t* key = encrypt ? keys : keys + 15;
    const std::ptrdiff_t step = encrypt ? 1 : -1;
    __m512i a[N]; // updated at even steps
    __m512i b[N];
    __m512i m[N]; // the next source's lookup form with its key
    const __m512i first = KeyAt(key);
    for (std::size_t v = 0; v < N; ++v) {
        a[v] = encrypt ? h.left[v] : h.right[v];
        b[v] = encrypt ? h.right[v] : h.left[v];
        m[v] = _mm512_xor_si512(b[v], first);
    }
    const __m512i zero = _mm512_setzero_si512();
    for (int n = 0; n < 16; n += 2) {
        const __m512i odd = KeyAt(key + step * (n + 1));
        for (std::size_t v = 0; v < N; ++v) {
            m[v] = regs.Round(m[v], _mm512_xor_si512(a[v], odd));
            a[v] = _mm512_xor_si512(m[v], odd);
        }
        // After the last round, nothing: the target keeps f joined alone.
        const __m512i even = n + 2 < 16 ? KeyAt(key + step * (n + 2)) : zero;
        for (std::size_t v = 0; v < N; ++v) {
            m[v] = regs.Round(m[v], _mm512_xor_si512(b[v], even));
            b[v] = _mm512_xor_si512(m[v], even);
        }
    }
    for (std::size_t v = 0; v < N; ++v) {
        h.left[v] = encrypt ? a[v] : b[v];
        h.right[v] = encrypt ? b[v] : a[v];
    }
}

// A pass as a function of its own, called once a pass, for three or four
// vectors: inlined at every pass of ForEachPass, their code would outgrow
// the instruction cache. One or two vectors' passes are inlined, so their
// halves stay in registers.
template <std::size_t N>
[[gnu::noinline]] void Pass(const compact::RoundKeys& keys, Direction direction, Halves<N>& h) {
    PassOf(keys, direction, h);
}

// N vectors of blocks (as 64-bit lanes) through every pass of the call.
template <std::size_t N>
void TransformVectors(__m512i* words, const compact::Keys& keys, Direction direction) {
    Halves<N> h;
    for (std::size_t v = 0; v < N; ++v) {
        h.left[v] = Gather(kLeftGathers, words[v], words[v]);
        h.right[v] = Gather(kRightGathers, words[v], words[v]);
    }
    // The IP^-1 of one pass and the IP of the next cancel out.
    ForEachPass(
        keys, direction,
        [&](const compact::RoundKeys& roundKeys, Direction d) __attribute__((always_inline)) {
            if constexpr (N <= 2) {
                PassOf(roundKeys, d, h);
            } else {
                Pass(roundKeys, d, h);
            }
        });
    for (std::size_t v = 0; v < N; ++v) {
        words[v] = Gather(kBlockGathers, h.left[v], h.right[v]);
    }
}

constexpr std::size_t kLanes = 8;
constexpr std::size_t kMaxVectors = kMaxBlocks / kLanes;
static_assert(kMaxBlocks % kLanes == 0 && kMaxBlocksTriple <= kMaxBlocks);

void TransformBlocks(std::uint8_t* out, const std::uint8_t* in, std::size_t length,
                     const compact::Keys& keys, Direction direction) {
    // All of the input first, then the rounds, then the output: the buffers
    // may overlap. A partial last word is zero-padded, and no byte past the
    // input is read.
    const std::size_t blocks = (length + 7) / 8;
    const std::size_t vectors = (blocks + kLanes - 1) / kLanes;
    __m512i words[kMaxVectors];
    for (std::size_t v = 0; v < vectors; ++v) {
        const std::size_t at = 64 * v;
        words[v] =
            at + 64 <= length ? _mm512_loadu_si512(in + at) : LoadFirstBytes(in + at, length - at);
    }
    // Up to four vectors side by side, each a chain the processor overlaps
    // with the others (four fill the vector registers with the tables).
    std::size_t v = 0;
    for (; v + 4 <= vectors; v += 4) {
        TransformVectors<4>(words + v, keys, direction);
    }
    if (v + 3 <= vectors) {
        TransformVectors<3>(words + v, keys, direction);
    } else if (v + 2 <= vectors) {
        TransformVectors<2>(words + v, keys, direction);
    } else if (v < vectors) {
        TransformVectors<1>(words + v, keys, direction);
    }
    for (v = 0; v < vectors; ++v) {
        const std::size_t at = 64 * v;
        if (at + 64 <= 8 * blocks) {
            _mm512_storeu_si512(out + at, words[v]);
        } else {
            StoreFirstBytes(out + at, 8 * blocks - at, words[v]);
        }
    }
    // words is plain text or cipher text of the call, in memory here. A few
    // vector stores, which the empty asm that may read words keeps from
    // being removed as dead, cost less than a call to wipe it.
    for (v = 0; v < vectors; ++v) {
        words[v] = _mm512_setzero_si512();
    }
    asm volatile("" : : "r"(words) : "memory");
}

void ExpandKeyWide(const std::uint8_t* bytes8, compact::RoundKeys& keys) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes8, 8);
    const __m512i key = _mm512_set1_epi64(static_cast<long long>(word));
    // Unrolled: sixteen gathers with their constants as memory operands.
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const __mmask64 bits = _mm512_mask_bitshuffle_epi64_mask(static_cast<__mmask64>(kInputBits),
                                                                 key, Load(kKeySelect[r]));
        keys[r] = static_cast<std::uint64_t>(bits) | kSelectLookup;
    }
}

#ifdef VELMORANTIX_INSPECT_ROUND
// A round, the changes of form and the key schedule out of line, in a build
// of this file for the tests alone: a check of their object code
// (tests/check_branch_free.cmake) finds no branch in them and no memory
// address that depends on the key or the data. In the module they are
// inlined among the loops over vectors, rounds and passes, whose branches
// depend on lengths only.
[[gnu::used, gnu::noinline]] void InspectedRound(__m512i* words) {
    const Registers regs;
    words[0] = regs.Round(regs.Round(words[0], words[1]), words[2]);
}

[[gnu::used, gnu::noinline]] void InspectedForms(__m512i* words) {
    const __m512i left = Gather(kLeftGathers, words[0], words[0]);
    const __m512i right = Gather(kRightGathers, words[0], words[0]);
    words[0] = Gather(kBlockGathers, left, right);
}

[[gnu::used, gnu::noinline]] void InspectedKeySchedule(const std::uint8_t* bytes8,
                                                       compact::RoundKeys& keys) {
    ExpandKeyWide(bytes8, keys);
}
#endif

} // namespace

VELMORANTIX_AVX512_END

#include "cipher/compact_entry_points.inc"

} // namespace velmorantix::des::compact_avx512

#endif
