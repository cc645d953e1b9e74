// The AVX-512 paths, 48 bytes to 64 characters and back per step, entered
// only when the chooser picked AVX-512. The code is compiled for the
// AVX-512 subsets through a target region (dispatch/avx512_target.hpp), or
// against SIMDe's portable intrinsics in an emulated build, with no per-file
// flag; it uses intrinsics and, from shared headers, only constant tables,
// so no AVX-512 code can stand in for a function of another path.
//
// Encoding spreads each 3 bytes over a 32-bit lane with a byte permute
// (vpermb), cuts the four 6-bit fields out of each 64-bit lane with one
// multishift (vpmultishiftqb: eight bytes, each the 8 bits from its own bit
// offset, the top two of them left over) and maps them to characters with a
// permute of the 64-character alphabet, which reads only the low 6 bits of
// each index. Decoding maps 64 characters to their values with one
// two-table permute of a 128-entry table (vpermi2b) in which each character
// outside the alphabet has its top bit set, as characters of 128 and above
// have themselves: one sign test finds them all. Multiply-adds pack 4 x 6
// bits into 24, and two-table permutes lay four steps' 48 bytes out as three
// whole 64-byte lines. The kernels take every whole group themselves: a call
// of 64 bytes or more ends with a step loaded back from its end, doing a few
// groups again; a shorter one is read through a byte mask and written with
// plain stores that may overlap.

#include "codec/base64_kernels.hpp"

#include "dispatch/avx512_target.hpp"

#if VELMORANTIX_HAVE_AVX512
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/base64_fast_tables.hpp"
#include "dispatch/avx512_intrinsics.hpp"

VELMORANTIX_AVX512_BEGIN

namespace velmorantix::base64 {

namespace {

struct alignas(64) Bytes64 {
    std::uint8_t at[64];
};

// A step: 48 bytes, 64 characters.
constexpr std::size_t kStepBytes = 48;
constexpr std::size_t kStepChars = 64;

__m512i Load(const void* from) {
    return _mm512_loadu_si512(from);
}

void Store(void* to, __m512i v) {
    _mm512_storeu_si512(to, v);
}

// To a 64-byte aligned line, past the caches.
void Stream(void* to, __m512i v) {
    _mm512_stream_si512(static_cast<__m512i*>(to), v);
}

// vpermb: table's bytes at the low 6 bits of each index byte.
__m512i Permute(__m512i index, __m512i table) {
    return _mm512_permutexvar_epi8(index, table);
}

// A mask of the first n bytes of a vector, n up to 64.
__mmask64 FirstBytes(std::size_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

constexpr Bytes64 kIota = [] {
    Bytes64 t{};
    for (int i = 0; i < 64; ++i) {
        t.at[i] = static_cast<std::uint8_t>(i);
    }
    return t;
}();

// The bytes of v from byte k on, at the start.
__m512i From(__m512i v, std::size_t k) {
    return Permute(_mm512_add_epi8(Load(kIota.at), _mm512_set1_epi8(static_cast<char>(k))), v);
}

// The first n bytes of v (1 to 64; n a multiple of 3 or of 4 below 8), in
// two plain stores that may overlap: a store over bytes that a masked store
// left out waits for it (16 ns a call on Zen 5), and the caller writes on
// right after the kernel.
void StoreFirst(void* to, __m512i v, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(to);
    if (n == 64) {
        Store(bytes, v);
    } else if (n >= 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm512_castsi512_si256(v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + n - 32),
                            _mm512_castsi512_si256(From(v, n - 32)));
    } else if (n >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm512_castsi512_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + n - 16),
                         _mm512_castsi512_si128(From(v, n - 16)));
    } else if (n >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), _mm512_castsi512_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + n - 8),
                         _mm512_castsi512_si128(From(v, n - 8)));
    } else {
        // 3, 4 or 6 bytes: two 4-byte pieces, or 2 and 1.
        const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(v)));
        if (n >= 4) {
            const auto high = static_cast<std::uint32_t>(
                _mm_cvtsi128_si32(_mm512_castsi512_si128(From(v, n - 4))));
            std::memcpy(bytes + n - 4, &high, 4);
            std::memcpy(bytes, &low, 4);
        } else {
            const auto pair = static_cast<std::uint16_t>(low);
            std::memcpy(bytes, &pair, 2);
            bytes[2] = static_cast<std::uint8_t>(low >> 16);
        }
    }
}

// How far out is from the next 64-byte boundary.
std::size_t ToLine(const void* out) {
    return static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(out)) & 63;
}

// From this much input the kernels first reach a line boundary of their
// output (encoding) or input (decoding), so that the 64-byte steps store
// or load one cache line each: 1.1-1.3x faster from 512 bytes to 256 KiB,
// slower below.
constexpr std::size_t kAlignMinBytes = 512;

// How far ahead the streaming decode asks for its input: the hardware
// prefetcher alone left the loads waiting (5-8% of the time at 16 MiB).
constexpr std::size_t kPrefetchAhead = 4096;

// Whether a call stores its output past the caches.
bool Streams(std::size_t inputBytes, std::size_t outputBytes) {
    return inputBytes >= kAvx512StreamingMinBytes ||
           outputBytes >= kAvx512StreamingMinBytes - inputBytes;
}

// For the spreading permute: group g's bytes (b0 b1 b2, at 3g from the
// step's first byte, which is at byte `at` of the vector) to b1 b0 b2 b1 in
// 32-bit lane g, so each 16-bit half holds two of them most significant
// byte first, as the multishift below expects.
constexpr Bytes64 SpreadFrom(std::size_t at) {
    Bytes64 t{};
    for (std::size_t g = 0; g < 16; ++g) {
        t.at[4 * g] = static_cast<std::uint8_t>(at + 3 * g + 1);
        t.at[4 * g + 1] = static_cast<std::uint8_t>(at + 3 * g);
        t.at[4 * g + 2] = static_cast<std::uint8_t>(at + 3 * g + 2);
        t.at[4 * g + 3] = static_cast<std::uint8_t>(at + 3 * g + 1);
    }
    return t;
}
constexpr Bytes64 kSpread = SpreadFrom(0);
// For a step loaded from 16 bytes before it, so that the load ends where
// the step does.
constexpr Bytes64 kSpreadBack = SpreadFrom(16);

// The bit offsets of the four fields in a spread lane, first character
// first: bits 10-15 and 4-9 of the low half (b0 b1), 22-27 and 16-21 of the
// high half (b1 b2); the second lane of a 64-bit word 32 further.
constexpr std::uint64_t kFieldOffsets = 0x3036242A1016040AULL;

// The 64-byte load below reads the alphabet's 64 characters, not its NUL.
static_assert(sizeof(kAlphabetText) == 65);

// The encoder's constants, in registers for the whole call (a constructor
// of its own: an implicit one would be compiled outside the region).
struct EncodeTables {
    EncodeTables()
        : spread(Load(kSpread.at)), spreadBack(Load(kSpreadBack.at)),
          offsets(_mm512_set1_epi64(static_cast<long long>(kFieldOffsets))),
          alphabet(Load(kAlphabetText)) {}
    __m512i spread;
    __m512i spreadBack;
    __m512i offsets;
    __m512i alphabet;
};

// 48 bytes to 64 characters, the bytes where spread takes them.
__m512i EncodeStep(const EncodeTables& t, __m512i spread, __m512i bytes) {
    const __m512i lanes = Permute(spread, bytes);
    const __m512i fields = _mm512_multishift_epi64_epi8(t.offsets, lanes);
    return Permute(fields, t.alphabet);
}

// A step from its 64-byte load at in.
__m512i EncodeAt(const EncodeTables& t, const std::uint8_t* in) {
    return EncodeStep(t, t.spread, Load(in));
}

// A step from the 64 bytes that end 48 bytes after in.
__m512i EncodeBackFrom(const EncodeTables& t, const std::uint8_t* in) {
    return EncodeStep(t, t.spreadBack, Load(in - 16));
}

// Where a run of steps stopped: the input consumed and the output's next
// byte.
template <typename Out> struct Reached {
    std::size_t in;
    Out* out;
};

// Full steps from in[i], four a pass, while the last one's 64-byte load
// stays inside the n bytes; the characters through put.
template <void (*put)(void*, __m512i)>
Reached<char> EncodePasses(const EncodeTables& t, const std::uint8_t* in, std::size_t i,
                           std::size_t n, char* out) {
    for (; i + 3 * kStepBytes + kStepChars <= n; i += 4 * kStepBytes, out += 4 * kStepChars) {
        put(out, EncodeAt(t, in + i));
        put(out + 64, EncodeAt(t, in + i + 48));
        put(out + 128, EncodeAt(t, in + i + 96));
        put(out + 192, EncodeAt(t, in + i + 144));
    }
    return {i, out};
}

// The whole groups of in[i..stop] (stop a whole number of groups), a step
// at a time, no load reaching past stop. Where stop allows a 64-byte load
// the last steps load back from where they end, the very last one
// re-encoding groups already written (to the same characters); a shorter
// input is read and written through masks, which cost more: a store over
// the bytes a masked store left out waits for it (16 ns a call here).
Reached<char> EncodeSteps(const EncodeTables& t, const std::uint8_t* in, std::size_t i,
                          std::size_t stop, char* out) {
    for (; i + 64 <= stop; i += 48, out += 64) {
        Store(out, EncodeAt(t, in + i));
    }
    if (stop >= 64) {
        // A step ran above unless i did not start at 0, so 16 bytes
        // precede i.
        if (i + 48 <= stop) {
            Store(out, EncodeBackFrom(t, in + i));
            i += 48;
            out += 64;
        }
        if (i < stop) {
            const std::size_t again = i - (stop - 48);
            Store(out - again / 3 * 4, EncodeBackFrom(t, in + stop - 48));
            out += (stop - i) / 3 * 4;
            i = stop;
        }
        return {i, out};
    }
    while (i + 3 <= stop) {
        const std::size_t bytes = (stop - i < 48 ? stop - i : 48) / 3 * 3;
        const __m512i chars =
            EncodeStep(t, t.spread, _mm512_maskz_loadu_epi8(FirstBytes(bytes), in + i));
        StoreFirst(out, chars, bytes / 3 * 4);
        i += bytes;
        out += bytes / 3 * 4;
    }
    return {i, out};
}

std::size_t EncodeGroups(const std::uint8_t* in, std::size_t n, char* out) {
    const EncodeTables t;
    const std::size_t whole = n / 3 * 3;
    Reached<char> at{0, out};
    // Longer calls store whole aligned lines (streaming stores must): the
    // groups before the output's first line boundary go first, where a
    // 4-byte aligned output meets one.
    if (n >= kAlignMinBytes && ToLine(out) % 4 == 0) {
        // One step covers them (15 groups at most) and more, rewritten
        // alike by the step after.
        Store(out, EncodeAt(t, in));
        at = {ToLine(out) / 4 * 3, out + ToLine(out)};
        if (Streams(n, whole / 3 * 4)) {
            at = EncodePasses<Stream>(t, in, at.in, n, at.out);
            _mm_sfence();
        }
    }
    at = EncodePasses<Store>(t, in, at.in, n, at.out);
    return EncodeSteps(t, in, at.in, whole, at.out).in;
}

// The decoding table: the value of each character below 128 in the
// alphabet, 0x80 for every other one, from the alphabet at compile time.
struct alignas(64) DecodeTable {
    std::uint8_t at[128];
};

constexpr DecodeTable kValues = [] {
    DecodeTable t{};
    for (unsigned c = 0; c < 128; ++c) {
        const int v = PositionOf(static_cast<unsigned char>(c));
        t.at[c] = v < 0 ? 0x80 : static_cast<std::uint8_t>(v);
    }
    return t;
}();

// Where byte p of the decoded bytes lies among packed steps (each 32-bit
// lane 0x00AABBCC for the bytes AA BB CC), counting from step base: step p /
// 48, as the second table of a two-table permute when it is not base.
constexpr std::uint8_t PackedByte(int p, int base) {
    const int q = p % 48;
    return static_cast<std::uint8_t>((p / 48 - base) * 64 + 4 * (q / 3) + 2 - q % 3);
}

// For the packing permute of one step: its 48 bytes first.
constexpr Bytes64 kPack = [] {
    Bytes64 t{};
    for (int p = 0; p < 48; ++p) {
        t.at[p] = PackedByte(p, 0);
    }
    return t;
}();

// For the permutes that lay four packed steps out as three 64-byte lines:
// line k from steps k and k + 1.
struct Lines {
    Bytes64 line[3];
};
constexpr Lines kLines = [] {
    Lines t{};
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 64; ++j) {
            t.line[k].at[j] = PackedByte(64 * k + j, k);
        }
    }
    return t;
}();

struct DecodeTables {
    DecodeTables()
        : low(Load(kValues.at)), high(Load(kValues.at + 64)), pack(Load(kPack.at)),
          line0(Load(kLines.line[0].at)), line1(Load(kLines.line[1].at)),
          line2(Load(kLines.line[2].at)) {}
    __m512i low;
    __m512i high;
    __m512i pack;
    __m512i line0;
    __m512i line1;
    __m512i line2;
};

// The characters' values; a value's top bit is set where the character
// is not in the alphabet, and so is the character's where it is 128 or
// above (the table only sees the low 7 bits).
__m512i Values(const DecodeTables& t, __m512i chars) {
    return _mm512_permutex2var_epi8(t.low, chars, t.high);
}

// Nonzero in the bytes of foreign characters: those with the top bit set
// in the character or in its value.
__m512i Foreign(__m512i chars, __m512i values) {
    return _mm512_or_si512(chars, values);
}

// 64 values to 16 lanes of 0x00AABBCC.
__m512i Pack(__m512i values) {
    // Pairs to 12 bits (first * 64 + second), then pairs of those to 24.
    const __m512i twelve = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    return _mm512_madd_epi16(twelve, _mm512_set1_epi32(0x00011000));
}

// Passes of four steps from in[i] under one alphabet check while the
// characters up to stop hold one, the 192 bytes as three lines through put.
// Stops at the pass that holds a foreign character, or near stop. Streaming
// passes also ask for the characters kPrefetchAhead on, which stop must
// leave room for.
template <void (*put)(void*, __m512i)>
Reached<std::uint8_t> DecodePasses(const DecodeTables& t, const char* in, std::size_t i,
                                   std::size_t stop, std::uint8_t* out) {
    for (; i + 4 * kStepChars <= stop; i += 4 * kStepChars, out += 4 * kStepBytes) {
        if (put == Stream) {
            for (std::size_t line = 0; line < 4 * kStepChars; line += 64) {
                _mm_prefetch(in + i + kPrefetchAhead + line, _MM_HINT_T0);
            }
        }
        const __m512i a = Load(in + i);
        const __m512i b = Load(in + i + 64);
        const __m512i c = Load(in + i + 128);
        const __m512i d = Load(in + i + 192);
        const __m512i va = Values(t, a);
        const __m512i vb = Values(t, b);
        const __m512i vc = Values(t, c);
        const __m512i vd = Values(t, d);
        const __m512i foreign = _mm512_or_si512(_mm512_or_si512(Foreign(a, va), Foreign(b, vb)),
                                                _mm512_or_si512(Foreign(c, vc), Foreign(d, vd)));
        if (_mm512_movepi8_mask(foreign) != 0) {
            break; // the single steps find the exact group
        }
        const __m512i pa = Pack(va);
        const __m512i pb = Pack(vb);
        const __m512i pc = Pack(vc);
        const __m512i pd = Pack(vd);
        put(out, _mm512_permutex2var_epi8(pa, t.line0, pb));
        put(out + 64, _mm512_permutex2var_epi8(pb, t.line1, pc));
        put(out + 128, _mm512_permutex2var_epi8(pc, t.line2, pd));
    }
    return {i, out};
}

// A step's 48 bytes exactly, where the output may end with them.
void Store48(std::uint8_t* to, __m512i bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_castsi512_si256(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm512_extracti32x4_epi32(bytes, 2));
}

// The first foreign character among 64 (the mask's lowest bit), as the
// characters of the whole groups before it.
std::size_t CleanBefore(__mmask64 foreign) {
    return static_cast<std::size_t>(__builtin_ctzll(foreign)) / 4 * 4;
}

// Steps from in[i] to in[stop] (stop a whole number of groups), no load
// reaching past stop; whole, the end of the call's whole groups, bounds the
// room for stores. Stops at stop, or at the first group that holds a
// foreign character. Where stop allows a 64-byte load the last step loads
// back from stop, decoding again characters found clean before (to the same
// bytes); a shorter input is read and written through masks.
Reached<std::uint8_t> DecodeSteps(const DecodeTables& t, const char* in, std::size_t i,
                                  std::size_t stop, std::size_t whole, std::uint8_t* out) {
    for (; i + 64 <= stop; i += 64, out += 48) {
        const __m512i text = Load(in + i);
        const __m512i values = Values(t, text);
        const __mmask64 foreign = _mm512_movepi8_mask(Foreign(text, values));
        const __m512i bytes = Permute(t.pack, Pack(values));
        // 88 characters or more left: room for the whole 64-byte store.
        if (whole - i >= 88) {
            Store(out, bytes);
        } else {
            Store48(out, bytes);
        }
        if (foreign != 0) {
            const std::size_t clean = CleanBefore(foreign);
            return {i + clean, out + clean / 4 * 3};
        }
    }
    if (i == stop) {
        return {i, out};
    }
    if (stop >= 64) {
        const std::size_t from = stop - 64;
        const __m512i text = Load(in + from);
        const __m512i values = Values(t, text);
        const __mmask64 foreign =
            _mm512_movepi8_mask(Foreign(text, values)) & ~FirstBytes(i - from);
        Store48(out - (i - from) / 4 * 3, Permute(t.pack, Pack(values)));
        const std::size_t end = foreign != 0 ? from + CleanBefore(foreign) : stop;
        return {end, out + (end - i) / 4 * 3};
    }
    const __mmask64 loaded = FirstBytes(stop - i);
    const __m512i text = _mm512_maskz_loadu_epi8(loaded, in + i);
    const __m512i values = Values(t, text);
    // Bytes not loaded read as NUL, which is foreign: they do not count.
    const __mmask64 foreign = _mm512_movepi8_mask(Foreign(text, values)) & loaded;
    const std::size_t chars = foreign != 0 ? CleanBefore(foreign) : stop - i;
    if (chars > 0) {
        StoreFirst(out, Permute(t.pack, Pack(values)), chars / 4 * 3);
    }
    return {i + chars, out + chars / 4 * 3};
}

std::size_t DecodeCleanGroups(const char* in, std::size_t n, std::uint8_t* out) {
    const DecodeTables t;
    const std::size_t whole = n / 4 * 4;
    // Longer calls first take the groups before a line boundary: of the
    // output for streaming stores, which need one; else of the input, whose
    // loads then each read one line. g groups reach the output's where 3g =
    // ToLine(out) modulo 64, as 43 * 3 = 1 modulo 64; a 4-byte aligned
    // input meets its own.
    const bool streams = Streams(whole, whole / 4 * 3);
    Reached<std::uint8_t> at{0, out};
    if (streams) {
        const std::size_t head = 4 * (ToLine(out) * 43 % 64);
        at = DecodeSteps(t, in, 0, head, whole, out);
        if (at.in < head) {
            return at.in;
        }
    } else if (whole >= kAlignMinBytes && ToLine(in) % 4 == 0) {
        // One step covers them (15 groups at most) and more, decoded again
        // alike by the step after; where it meets a foreign character, the
        // single steps find it.
        const __m512i text = Load(in);
        const __m512i values = Values(t, text);
        if (_mm512_movepi8_mask(Foreign(text, values)) != 0) {
            return DecodeSteps(t, in, 0, whole, whole, out).in;
        }
        Store(out, Permute(t.pack, Pack(values)));
        at = {ToLine(in), out + ToLine(in) / 4 * 3};
    }
    if (streams) {
        at = DecodePasses<Stream>(t, in, at.in, whole - kPrefetchAhead, at.out);
        _mm_sfence();
    }
    at = DecodePasses<Store>(t, in, at.in, whole, at.out);
    return DecodeSteps(t, in, at.in, whole, whole, at.out).in;
}

} // namespace

} // namespace velmorantix::base64

VELMORANTIX_AVX512_END

namespace velmorantix::base64 {

std::size_t EncodeGroupsAvx512(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    return EncodeGroups(in, n, out);
}

std::size_t DecodeCleanGroupsAvx512(const char* in, std::size_t n, std::uint8_t* out) noexcept {
    return DecodeCleanGroups(in, n, out);
}

} // namespace velmorantix::base64

#endif
