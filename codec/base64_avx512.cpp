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
// whole 64-byte lines. A call ends with a step loaded back from its end,
// doing a few groups again; one shorter than a step goes to the AVX2
// kernels.

#include "codec/base64_kernels.hpp"

#include "dispatch/avx512_target.hpp"

#if VELMORANTIX_HAVE_AVX512
#include <cstddef>
#include <cstdint>

#include "codec/base64_fast_tables.hpp"
#include "dispatch/avx512_intrinsics.hpp"

VELMORANTIX_AVX512_BEGIN

namespace velmorantix::base64::avx512 {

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
    for (int j = 0; j < 64; ++j) {
        t.at[j] = static_cast<std::uint8_t>(j);
    }
    return t;
}();

// How far out is from the next 64-byte boundary.
std::size_t ToLine(const void* out) {
    return static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(out)) & 63;
}

// From this much input the kernels first reach a line boundary of their
// output (encoding) or input (decoding), so that the 64-byte steps store
// or load one cache line each: 1.1-1.3x faster from 512 bytes to 256 KiB,
// slower below.
constexpr std::size_t kAlignMinBytes = 512;

// How far ahead the passes ask for their input, where the call is longer:
// the hardware prefetcher alone left the loads waiting, 1.13-1.15x of the
// time at 1 MiB both ways and 5-8% decoding 16 MiB.
constexpr std::size_t kPrefetchAhead = 2048;

// The end of the passes that prefetch: kPrefetchAhead before the end.
std::size_t PrefetchingUpTo(std::size_t end) {
    return end > kPrefetchAhead ? end - kPrefetchAhead : 0;
}

void Prefetch(const void* at) {
    _mm_prefetch(static_cast<const char*>(at), _MM_HINT_T0);
}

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
// stays inside the n bytes; the characters through put. Prefetching passes
// also ask for the input kPrefetchAhead on, which n must leave room for.
template <void (*put)(void*, __m512i), bool kPrefetch>
Reached<char> EncodePasses(const EncodeTables& t, const std::uint8_t* in, std::size_t i,
                           std::size_t n, char* out) {
    for (; i + 3 * kStepBytes + kStepChars <= n; i += 4 * kStepBytes, out += 4 * kStepChars) {
        if (kPrefetch) {
            for (std::size_t line = 0; line < 4 * kStepBytes; line += 64) {
                Prefetch(in + i + kPrefetchAhead + line);
            }
        }
        put(out, EncodeAt(t, in + i));
        put(out + 64, EncodeAt(t, in + i + 48));
        put(out + 128, EncodeAt(t, in + i + 96));
        put(out + 192, EncodeAt(t, in + i + 144));
    }
    return {i, out};
}

// The groups from in[i] to the end of the call's whole groups (64 bytes or
// more), a step at a time, no load reaching past it: the last steps load
// back from where they end, the very last one encoding again groups already
// written (to the same characters).
Reached<char> EncodeSteps(const EncodeTables& t, const std::uint8_t* in, std::size_t i,
                          std::size_t whole, char* out) {
    for (; i + kStepChars <= whole; i += kStepBytes, out += kStepChars) {
        Store(out, EncodeAt(t, in + i));
    }
    // 16 bytes or more precede i here: a step above or the passes ran.
    if (i + kStepBytes <= whole) {
        Store(out, EncodeBackFrom(t, in + i));
        i += kStepBytes;
        out += kStepChars;
    }
    if (i < whole) {
        const std::size_t again = i - (whole - kStepBytes);
        Store(out - again / 3 * 4, EncodeBackFrom(t, in + whole - kStepBytes));
        out += (whole - i) / 3 * 4;
        i = whole;
    }
    return {i, out};
}

// Inputs shorter than a step: the AVX2 kernels, which run wherever these do
// (the portable ones where the build has no AVX2 path, as an emulated one
// may not). Masks would keep a step's loads and stores inside short buffers,
// but a masked load waits for stores in flight to any of its 64 bytes, next
// to a short string on the heap often the allocator's, and a store over the
// bytes a masked store left out, as the codec's exact rules make right after
// the kernel, waits for it: 14-16 ns a call each on Zen 5.
std::size_t EncodeShort(const std::uint8_t* in, std::size_t n, char* out) {
#if VELMORANTIX_HAVE_AVX2
    return avx2::EncodeGroups(in, n, out);
#else
    return portable::EncodeGroups(in, n, out);
#endif
}

std::size_t DecodeShort(const char* in, std::size_t n, std::uint8_t* out) {
#if VELMORANTIX_HAVE_AVX2
    return avx2::DecodeCleanGroups(in, n, out);
#else
    return portable::DecodeCleanGroups(in, n, out);
#endif
}

std::size_t EncodeWide(const std::uint8_t* in, std::size_t n, char* out) {
    const std::size_t whole = n / 3 * 3;
    if (whole < kStepChars) {
        return EncodeShort(in, n, out);
    }
    const EncodeTables t;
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
            at = EncodePasses<Stream, true>(t, in, at.in, PrefetchingUpTo(n), at.out);
            _mm_sfence();
        }
    }
    at = EncodePasses<Store, true>(t, in, at.in, PrefetchingUpTo(n), at.out);
    at = EncodePasses<Store, false>(t, in, at.in, n, at.out);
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

// Three lines of bytes that follow one another.
struct Lines3 {
    __m512i line[3];
};

// One pass: 256 characters at in, four steps under one alphabet check, to
// 192 bytes as three lines; false, with nothing decoded, where a character
// is foreign. Prefetching asks for the characters kPrefetchAhead on.
template <bool kPrefetch> bool DecodePass(const DecodeTables& t, const char* in, Lines3& out) {
    if (kPrefetch) {
        for (std::size_t line = 0; line < 4 * kStepChars; line += 64) {
            Prefetch(in + kPrefetchAhead + line);
        }
    }
    const __m512i a = Load(in);
    const __m512i b = Load(in + 64);
    const __m512i c = Load(in + 128);
    const __m512i d = Load(in + 192);
    const __m512i va = Values(t, a);
    const __m512i vb = Values(t, b);
    const __m512i vc = Values(t, c);
    const __m512i vd = Values(t, d);
    const __m512i foreign = _mm512_or_si512(_mm512_or_si512(Foreign(a, va), Foreign(b, vb)),
                                            _mm512_or_si512(Foreign(c, vc), Foreign(d, vd)));
    if (_mm512_movepi8_mask(foreign) != 0) {
        return false;
    }
    const __m512i pa = Pack(va);
    const __m512i pb = Pack(vb);
    const __m512i pc = Pack(vc);
    const __m512i pd = Pack(vd);
    out.line[0] = _mm512_permutex2var_epi8(pa, t.line0, pb);
    out.line[1] = _mm512_permutex2var_epi8(pb, t.line1, pc);
    out.line[2] = _mm512_permutex2var_epi8(pc, t.line2, pd);
    return true;
}

// Passes from in[i] while the characters up to stop hold one, stored as
// they come. Stops at the pass that holds a foreign character (the single
// steps find the exact group), or near stop, which prefetching passes must
// leave kPrefetchAhead before the end.
template <bool kPrefetch>
Reached<std::uint8_t> DecodePasses(const DecodeTables& t, const char* in, std::size_t i,
                                   std::size_t stop, std::uint8_t* out) {
    Lines3 bytes;
    for (; i + 4 * kStepChars <= stop && DecodePass<kPrefetch>(t, in + i, bytes);
         i += 4 * kStepChars, out += 4 * kStepBytes) {
        Store(out, bytes.line[0]);
        Store(out + 64, bytes.line[1]);
        Store(out + 128, bytes.line[2]);
    }
    return {i, out};
}

// The same, stored past the caches, which takes whole aligned lines: the
// first pass is stored as it comes, and each later one as the three lines
// that start d bytes before it, d its output's distance past a line
// boundary (the same for every pass), made of the pass before's last d bytes
// and its own first. The last pass's last d bytes are stored at the end.
// The input's loads stay on their own line boundaries, which counts for
// more: at 16 MiB, 1.5x as fast as lining up the output instead.
Reached<std::uint8_t> DecodeStreaming(const DecodeTables& t, const char* in, std::size_t i,
                                      std::size_t stop, std::uint8_t* out) {
    Lines3 bytes;
    if (i + 4 * kStepChars > stop || !DecodePass<true>(t, in + i, bytes)) {
        return {i, out};
    }
    Store(out, bytes.line[0]);
    Store(out + 64, bytes.line[1]);
    Store(out + 128, bytes.line[2]);
    i += 4 * kStepChars;
    out += 4 * kStepBytes;
    const std::size_t d = reinterpret_cast<std::uintptr_t>(out) & 63;
    // Byte j of a line: byte 64 - d + j of the line before while j < d,
    // then byte j - d of its own (the second table's, from 64).
    const __m512i shift =
        _mm512_add_epi8(Load(kIota.at), _mm512_set1_epi8(static_cast<char>(64 - d)));
    __m512i carried = bytes.line[2];
    for (; i + 4 * kStepChars <= stop && DecodePass<true>(t, in + i, bytes);
         i += 4 * kStepChars, out += 4 * kStepBytes) {
        std::uint8_t* line = out - d;
        Stream(line, _mm512_permutex2var_epi8(carried, shift, bytes.line[0]));
        Stream(line + 64, _mm512_permutex2var_epi8(bytes.line[0], shift, bytes.line[1]));
        Stream(line + 128, _mm512_permutex2var_epi8(bytes.line[1], shift, bytes.line[2]));
        carried = bytes.line[2];
    }
    _mm_sfence();
    Store(out - 64, carried);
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

// Steps from in[i] to the end of the call's whole groups (64 characters or
// more), no load reaching past it. Stops there, or at the first group that
// holds a foreign character. The last step loads back from the end,
// decoding again characters found clean before (to the same bytes).
Reached<std::uint8_t> DecodeSteps(const DecodeTables& t, const char* in, std::size_t i,
                                  std::size_t whole, std::uint8_t* out) {
    for (; i + kStepChars <= whole; i += kStepChars, out += kStepBytes) {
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
    if (i == whole) {
        return {i, out};
    }
    const std::size_t from = whole - kStepChars;
    const __m512i text = Load(in + from);
    const __m512i values = Values(t, text);
    const __mmask64 foreign = _mm512_movepi8_mask(Foreign(text, values)) & ~FirstBytes(i - from);
    Store48(out - (i - from) / 4 * 3, Permute(t.pack, Pack(values)));
    const std::size_t end = foreign != 0 ? from + CleanBefore(foreign) : whole;
    return {end, out + (end - i) / 4 * 3};
}

std::size_t DecodeWide(const char* in, std::size_t n, std::uint8_t* out) {
    const std::size_t whole = n / 4 * 4;
    if (whole < kStepChars) {
        return DecodeShort(in, n, out);
    }
    const DecodeTables t;
    Reached<std::uint8_t> at{0, out};
    // Longer calls first take the groups before a line boundary of the
    // input, whose loads then each read one line, where a 4-byte aligned
    // input meets one: one step covers them (15 groups at most) and more,
    // decoded again alike by the step after; where it meets a foreign
    // character, the single steps find it.
    if (whole >= kAlignMinBytes && ToLine(in) % 4 == 0) {
        const __m512i text = Load(in);
        const __m512i values = Values(t, text);
        if (_mm512_movepi8_mask(Foreign(text, values)) != 0) {
            return DecodeSteps(t, in, 0, whole, out).in;
        }
        Store(out, Permute(t.pack, Pack(values)));
        at = {ToLine(in), out + ToLine(in) / 4 * 3};
    }
    if (Streams(whole, whole / 4 * 3)) {
        at = DecodeStreaming(t, in, at.in, PrefetchingUpTo(whole), at.out);
    }
    at = DecodePasses<true>(t, in, at.in, PrefetchingUpTo(whole), at.out);
    at = DecodePasses<false>(t, in, at.in, whole, at.out);
    return DecodeSteps(t, in, at.in, whole, at.out).in;
}

} // namespace

VELMORANTIX_AVX512_END

#include "codec/base64_entry_points.inc"

} // namespace velmorantix::base64::avx512

#endif
