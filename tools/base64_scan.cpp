#include "tools/base64_scan.hpp"

#include <array>
#include <bit>
#include <cstring>

#if VELMORANTIX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace velmorantix::cli {

namespace {

enum : std::uint8_t { kOther = 0, kAlphabet = 1, kBreak = 2 };

constexpr std::array<std::uint8_t, 256> kKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        kinds.at(static_cast<std::size_t>(c)) =
            letter ? kAlphabet : (c == '\r' || c == '\n' ? kBreak : kOther);
    }
    return kinds;
}();

// From `at` on, a byte at a time: writes every byte but the line breaks.
template <bool kWrite>
ScannedText ScanRest(const std::uint8_t* text, std::size_t n, std::size_t at, char* out,
                     ScannedText done) noexcept {
    bool clean = done.clean == at;
    for (; at < n; ++at) {
        const std::uint8_t kind = kKinds[text[at]];
        clean = clean && kind != kOther;
        done.clean += clean ? 1 : 0;
        if constexpr (kWrite) {
            out[done.written] = static_cast<char>(text[at]);
        }
        done.written += kind != kBreak ? 1 : 0;
    }
    return done;
}

#if defined(__GNUC__) || defined(__clang__)
// Whether the 16 bytes at p are all alphabet characters or line breaks;
// breaks gets all ones in each byte that is a line break. In the compiler's
// generic vectors: 64-bit words where the machine has nothing wider.
inline bool Clean16(const std::uint8_t* p, std::uint64_t* breaks) noexcept {
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    // Unsigned wrap-around makes each range one comparison; letters of
    // either case fall in 'a'-'z' with the case bit set, and nothing else
    // does.
    const auto isLetter = (((v | std::uint8_t{0x20}) - std::uint8_t{'a'}) < 26) |
                          ((v - std::uint8_t{'0'}) < 10) | (v == std::uint8_t{'+'}) |
                          (v == std::uint8_t{'/'});
    const auto isBreak = (v == std::uint8_t{'\n'}) | (v == std::uint8_t{'\r'});
    const auto good = isLetter | isBreak;
    std::uint64_t words[2];
    std::memcpy(words, &good, sizeof words);
    std::memcpy(breaks, &isBreak, 2 * sizeof *breaks);
    return (words[0] & words[1]) == ~std::uint64_t{0};
}
#endif

// 16 bytes at a time while they are clean: copied at once where they hold
// no line break, a byte at a time where they do; then byte by byte.
template <bool kWrite>
ScannedText ScanPortable(const std::uint8_t* text, std::size_t n, char* out) noexcept {
    std::size_t at = 0;
    std::size_t written = 0;
#if defined(__GNUC__) || defined(__clang__)
    for (; at + 16 <= n; at += 16) {
        std::uint64_t breaks[2];
        if (!Clean16(text + at, breaks)) {
            break;
        }
        if ((breaks[0] | breaks[1]) == 0) {
            if constexpr (kWrite) {
                std::memcpy(out + written, text + at, 16);
            }
            written += 16;
        } else if constexpr (kWrite) {
            for (std::size_t i = at; i < at + 16; ++i) {
                out[written] = static_cast<char>(text[i]);
                written += kKinds[text[i]] != kBreak ? 1 : 0;
            }
        } else {
            const auto bits = std::popcount(breaks[0]) + std::popcount(breaks[1]);
            written += 16 - static_cast<std::size_t>(bits / 8);
        }
    }
#endif
    return ScanRest<kWrite>(text, n, at, out, {written, at});
}

} // namespace

#if VELMORANTIX_HAVE_AVX2
VELMORANTIX_AVX2_BEGIN
namespace {

// A mask of the 32 bytes at p that are alphabet characters or line
// breaks, and one of the line breaks.
struct Kinds {
    std::uint32_t good;
    std::uint32_t breaks;
};

inline Kinds Classify(const std::uint8_t* p) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Signed compares: bytes from 0x80 up are negative, outside every
    // range. Letters of either case fall in 'a'-'z' with the case bit set,
    // and nothing else does.
    const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), folded));
    const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
    const __m256i sign = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')),
                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/')));
    const __m256i lineBreak = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                              _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
    const __m256i good =
        _mm256_or_si256(_mm256_or_si256(letter, digit), _mm256_or_si256(sign, lineBreak));
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(good)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lineBreak))};
}

inline void Copy32(const std::uint8_t* from, char* to) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// 32 bytes at a time, while the next 64 are there (so whole vectors can be
// read past a break). A block's first line break is left out by two
// stores, the block and, over its end, what follows the break; only a block
// with two or more (CR LF, short lines) goes a piece at a time. Where the
// next block is read never waits for this one's breaks, so blocks overlap
// in the processor. The first block that holds anything but alphabet
// characters and line breaks ends the fast loop.
template <bool kWrite>
ScannedText ScanAvx2(const std::uint8_t* text, std::size_t n, char* out) noexcept {
    std::size_t at = 0;
    std::size_t written = 0;
    for (; at + 96 <= n; at += 32) {
        const Kinds kinds = Classify(text + at);
        if (kinds.good != 0xFFFFFFFFU) {
            break;
        }
        const std::uint64_t breaks = kinds.breaks;
        if constexpr (!kWrite) {
            written += 32 - static_cast<std::size_t>(__builtin_popcount(kinds.breaks));
            continue;
        }
        // 32 when there is none: then the second store is overwritten by
        // the next block's.
        const auto first = static_cast<std::size_t>(__builtin_ctzll(breaks | (1ULL << 32)));
        Copy32(text + at, out + written);
        Copy32(text + at + first + 1, out + written + first);
        std::uint64_t more = breaks & (breaks - 1);
        if (more == 0) {
            written += breaks != 0 ? 31 : 32;
            continue;
        }
        written += first;
        std::size_t from = first + 1;
        for (; more != 0; more &= more - 1) {
            const auto stop = static_cast<std::size_t>(__builtin_ctzll(more));
            Copy32(text + at + from, out + written);
            written += stop - from;
            from = stop + 1;
        }
        Copy32(text + at + from, out + written);
        written += 32 - from;
    }
    return ScanRest<kWrite>(text, n, at, out, {written, at});
}

} // namespace
VELMORANTIX_AVX2_END
#endif

namespace {

template <bool kWrite>
ScannedText ScanOn(dispatch::Implementation path, const std::uint8_t* text, std::size_t n,
                   char* out) noexcept {
#if VELMORANTIX_HAVE_AVX2
    // The AVX-512 path scans with the AVX2 code.
    if ((path == dispatch::Implementation::Avx2 || path == dispatch::Implementation::Avx512) &&
        dispatch::IsSupported(path)) {
        return ScanAvx2<kWrite>(text, n, out);
    }
#else
    (void)path;
#endif
    return ScanPortable<kWrite>(text, n, out);
}

} // namespace

ScannedText ScanBase64On(dispatch::Implementation path, const std::uint8_t* text, std::size_t n,
                         char* out) noexcept {
    return ScanOn<true>(path, text, n, out);
}

ScannedText ScanBase64(const std::uint8_t* text, std::size_t n, char* out) noexcept {
    return ScanOn<true>(dispatch::Selected(), text, n, out);
}

ScannedText CountBase64On(dispatch::Implementation path, const std::uint8_t* text,
                          std::size_t n) noexcept {
    return ScanOn<false>(path, text, n, nullptr);
}

ScannedText CountBase64(const std::uint8_t* text, std::size_t n) noexcept {
    return ScanOn<false>(dispatch::Selected(), text, n, nullptr);
}

} // namespace velmorantix::cli
