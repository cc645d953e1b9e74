// The AVX2 paths, 24 bytes to 32 characters and back per step, entered
// only when the chooser picked AVX2. The code is compiled for AVX2 through a
// target region (dispatch/avx2_target.hpp), with no per-file flag; it uses
// intrinsics and nothing inline from shared headers, so no AVX2 code can
// stand in for a function of another path.
//
// Encoding spreads each 3 bytes over 4 lanes with a byte shuffle, isolates
// the four 6-bit fields with multiplies, and maps them to characters by
// adding a per-range offset found with a small shuffle lookup. Decoding
// classifies 32 characters by their high and low nibbles, maps them back to
// 6-bit values the same way and packs 4 x 6 bits into 3 bytes with
// multiply-adds. Both take several steps a pass: encoding four, each from
// one load, and decoding two under one alphabet check.

#include "codec/base64_kernels.hpp"

#include "dispatch/avx2_target.hpp"

#if VELMORANTIX_HAVE_AVX2
#include <immintrin.h>

#include <cstdint>
#include <cstring>

VELMORANTIX_AVX2_BEGIN

namespace velmorantix::base64::avx2 {

namespace {

// The byte shuffles that spread a step's groups (b0 b1 b2) to b1 b0 b2 b1,
// one group per 32-bit lane, so the multiplies can cut them. The first takes
// the step's 12 + 12 bytes at the start of each 128-bit lane; the second the
// first 12 four bytes into the low lane, as a 32-byte load from 4 bytes
// before the step leaves them.
#define VX_SPREAD(at)                                                                              \
    1 + (at), 0 + (at), 2 + (at), 1 + (at), 4 + (at), 3 + (at), 5 + (at), 4 + (at), 7 + (at),      \
        6 + (at), 8 + (at), 7 + (at), 10 + (at), 9 + (at), 11 + (at), 10 + (at)

__m256i SpreadAtLaneStarts() {
    return _mm256_setr_epi8(VX_SPREAD(0), VX_SPREAD(0));
}

__m256i SpreadFromFourBack() {
    return _mm256_setr_epi8(VX_SPREAD(4), VX_SPREAD(0));
}

#undef VX_SPREAD

// A step's 24 bytes, placed as the shuffle expects, to 32 6-bit values, one
// a byte.
__m256i SpreadFields(__m256i in, __m256i shuffle) {
    const __m256i spread = _mm256_shuffle_epi8(in, shuffle);
    // Fields 1 and 3 (counted from the top) shifted down by 10 and 6 with a
    // high multiply; fields 2 and 4 shifted up by 4 and 8 with a low one.
    const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(spread, _mm256_set1_epi32(0x0FC0FC00)),
                                           _mm256_set1_epi32(0x04000040));
    const __m256i even = _mm256_mullo_epi16(_mm256_and_si256(spread, _mm256_set1_epi32(0x003F03F0)),
                                            _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(odd, even);
}

// 6-bit values to alphabet characters: value + offset of its range.
__m256i ToCharacters(__m256i values) {
    // Range index: 0 for A-Z, 1 for a-z, 2..11 for 0-9, 12 for "+", 13 for "/".
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i offsets =
        _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0, 'A',
                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

// Bit classes by high nibble: a character is in the alphabet exactly when
// the class of its high nibble is not among the classes its low nibble rules
// out. Class 0x10 rules out every high nibble outside 2-7.
constexpr char kPlusSlash = 0x01;  // high nibble 2: only "+" (B) and "/" (F)
constexpr char kDigits = 0x02;     // high nibble 3: only 0-9
constexpr char kUpperFirst = 0x04; // high nibbles 4 and 6: not 0 ("@", "`")
constexpr char kUpperLast = 0x08;  // high nibbles 5 and 7: only 0-A
constexpr char kNever = 0x10;

// For each low nibble, the classes in which it is not an alphabet character.
constexpr char LowNibbleRuledOut(int lo) {
    char out = kNever;
    if (lo != 0xB && lo != 0xF) {
        out |= kPlusSlash;
    }
    if (lo > 9) {
        out |= kDigits;
    }
    if (lo == 0) {
        out |= kUpperFirst;
    }
    if (lo > 0xA) {
        out |= kUpperLast;
    }
    return out;
}

#define VX_LOW(i) LowNibbleRuledOut(i)
#define VX_LOWS                                                                                    \
    VX_LOW(0), VX_LOW(1), VX_LOW(2), VX_LOW(3), VX_LOW(4), VX_LOW(5), VX_LOW(6), VX_LOW(7),        \
        VX_LOW(8), VX_LOW(9), VX_LOW(10), VX_LOW(11), VX_LOW(12), VX_LOW(13), VX_LOW(14),          \
        VX_LOW(15)
#define VX_HIGHS                                                                                   \
    kNever, kNever, kPlusSlash, kDigits, kUpperFirst, kUpperLast, kUpperFirst, kUpperLast, kNever, \
        kNever, kNever, kNever, kNever, kNever, kNever, kNever

// Nonzero exactly in the bytes of characters outside the alphabet.
__m256i Foreign(__m256i chars, __m256i highNibbles) {
    const __m256i lowNibbles = _mm256_and_si256(chars, _mm256_set1_epi8(0x0F));
    const __m256i ruledOut = _mm256_shuffle_epi8(_mm256_setr_epi8(VX_LOWS, VX_LOWS), lowNibbles);
    const __m256i classes = _mm256_shuffle_epi8(_mm256_setr_epi8(VX_HIGHS, VX_HIGHS), highNibbles);
    return _mm256_and_si256(ruledOut, classes);
}

#undef VX_LOW
#undef VX_LOWS
#undef VX_HIGHS

// Alphabet characters to 6-bit values: add the offset of the range chosen by
// the high nibble, with "/" (high nibble 2, like "+") moved to slot 1.
__m256i ToValues(__m256i chars, __m256i highNibbles) {
    const __m256i isSlash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
    const __m256i slot = _mm256_add_epi8(highNibbles, isSlash);
    const __m256i offsets = _mm256_setr_epi8(
        0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0,
        63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, slot));
}

__m256i HighNibbles(__m256i chars) {
    return _mm256_and_si256(_mm256_srli_epi32(chars, 4), _mm256_set1_epi8(0x0F));
}

// 32 alphabet characters to 24 bytes, 12 at the start of each 128-bit lane.
__m256i DecodeStep(__m256i chars, __m256i highNibbles) {
    const __m256i values = ToValues(chars, highNibbles);
    // Pairs to 12 bits (first * 64 + second), then pairs of those to 24.
    const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i twentyFour = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
    // Each 32-bit lane holds 0x00AABBCC; keep AA BB CC in that order.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(twentyFour, order);
}

void Store32(void* out, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(out), v);
}

// The lanes' 12 bytes each at out and out + 12, in two 16-byte stores: the
// 4 bytes after them are scratch.
void StoreLanes(std::uint8_t* out, __m256i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
}

__m256i Load32(const void* in) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(in));
}

constexpr std::size_t kEncodeUnroll = 4;

// A full encoding step reads 28 bytes and uses 24.
constexpr std::size_t kEncodeStepReads = 28;

// 12 bytes to 16 characters, from a 16-byte load: the low lane of a step.
void EncodeHalfStep(const std::uint8_t* in, char* out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m256i chars =
        ToCharacters(SpreadFields(_mm256_castsi128_si256(bytes), SpreadAtLaneStarts()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(chars));
}

// What full steps leave, 16 bytes or more of it a half step first.
std::size_t EncodeRest(const std::uint8_t* in, std::size_t n, char* out) {
    if (n >= 16) {
        EncodeHalfStep(in, out);
        return 12 + portable::EncodeGroups(in + 12, n - 12, out + 16);
    }
    return portable::EncodeGroups(in, n, out);
}

std::size_t EncodeWide(const std::uint8_t* in, std::size_t n, char* out) {
    // The first full step loads its two halves apart, since no byte
    // precedes the input.
    if (n < kEncodeStepReads) {
        return EncodeRest(in, n, out);
    }
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m256i first = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    Store32(out, ToCharacters(SpreadFields(first, SpreadAtLaneStarts())));
    std::size_t i = 24;
    out += 32;
    // Later steps take one 32-byte load from 4 bytes back (a step at i reads
    // up to i + 28), four steps a pass to keep the loop's own work small.
    const __m256i shuffle = SpreadFromFourBack();
    const auto step = [shuffle](const std::uint8_t* at, char* to) {
        Store32(to, ToCharacters(SpreadFields(Load32(at - 4), shuffle)));
    };
    for (; i + kEncodeUnroll * 24 + 4 <= n; i += kEncodeUnroll * 24, out += kEncodeUnroll * 32) {
        for (std::size_t u = 0; u < kEncodeUnroll; ++u) {
            step(in + i + 24 * u, out + 32 * u);
        }
    }
    for (; i + kEncodeStepReads <= n; i += 24, out += 32) {
        step(in + i, out);
    }
    return i + EncodeRest(in + i, n - i, out);
}

// The steps' 12 + 12 bytes, exactly 24 stored: the output may end there.
void StoreExactly24(std::uint8_t* out, __m256i bytes) {
    const __m256i joined =
        _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(joined, 1));
}

std::size_t DecodeWide(const char* in, std::size_t n, std::uint8_t* out) {
    std::size_t i = 0;
    // Two steps a pass with one alphabet check, stored with 4 scratch bytes
    // after the pass's 48. While 96 characters remain the output has room
    // for at least 72 bytes, so those stay inside it.
    for (; i + 96 <= n; i += 64, out += 48) {
        const __m256i a = Load32(in + i);
        const __m256i b = Load32(in + i + 32);
        const __m256i highA = HighNibbles(a);
        const __m256i highB = HighNibbles(b);
        const __m256i foreign = _mm256_or_si256(Foreign(a, highA), Foreign(b, highB));
        if (!_mm256_testz_si256(foreign, foreign)) {
            break; // the single steps find the exact group
        }
        StoreLanes(out, DecodeStep(a, highA));
        StoreLanes(out + 24, DecodeStep(b, highB));
    }
    for (; i + 32 <= n; i += 32, out += 24) {
        const __m256i chars = Load32(in + i);
        const __m256i highNibbles = HighNibbles(chars);
        const __m256i foreign = Foreign(chars, highNibbles);
        if (!_mm256_testz_si256(foreign, foreign)) {
            break; // the portable loop finds the exact group
        }
        StoreExactly24(out, DecodeStep(chars, highNibbles));
    }
    // 16 characters or more left: the low lane of a step, 12 bytes stored.
    if (i + 16 <= n) {
        const __m256i chars =
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m256i highNibbles = HighNibbles(chars);
        const __m128i foreign = _mm256_castsi256_si128(Foreign(chars, highNibbles));
        if (_mm_testz_si128(foreign, foreign)) {
            const __m128i bytes = _mm256_castsi256_si128(DecodeStep(chars, highNibbles));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
            const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(bytes, 2));
            std::memcpy(out + 8, &last, 4);
            i += 16;
            out += 12;
        }
    }
    return i + portable::DecodeCleanGroups(in + i, n - i, out);
}

} // namespace

VELMORANTIX_AVX2_END

#include "codec/base64_entry_points.inc"

} // namespace velmorantix::base64::avx2

#endif
