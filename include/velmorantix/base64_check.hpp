// Strict Base64: the rules every interface reads Base64 text by unless asked
// to be lenient. The text must be what an encoder writes, so that the
// module's decoder uses all of it and no other text gives the same bytes:
// line breaks (CR and LF) may stand anywhere and are skipped; the rest is
// groups of four alphabet characters (RFC 4648, "+" and "/"); a short last
// group of two or three characters has all of its "=" padding or none, and
// the bits of its last character that no byte takes are zero; nothing
// follows the padding. Anything else is an Error of kind InvalidBase64 that
// names the offset of the first fault in the text: the character itself,
// the last character for bits that are not zero, and the end of the text
// for padding that stops short.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "velmorantix/error.hpp"
#include "velmorantix/sizes.hpp"

// The compiler's generic vectors (GCC, clang) at the build's baseline,
// where it has vector registers (32-bit x86 has them only with SSE2); and
// on x86 an AVX2 form beside it, unless the build opts out
// (VELMORANTIX_DISABLE_AVX2, as the module's own paths do).
#if (defined(__GNUC__) || defined(__clang__)) && (!defined(__i386__) || defined(__SSE2__))
#define VELMORANTIX_BASE64_VECTORS 1
#else
#define VELMORANTIX_BASE64_VECTORS 0
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) &&     \
    !defined(VELMORANTIX_DISABLE_AVX2)
#define VELMORANTIX_BASE64_AVX2 1
#include <immintrin.h>
#else
#define VELMORANTIX_BASE64_AVX2 0
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#endif

namespace velmorantix::host {

namespace detail {
// The vector loops, once for the build's baseline and once for AVX2
// (base64_scan_lanes.inc), each in a namespace of its own.
#if VELMORANTIX_BASE64_VECTORS
namespace base64_lanes {
#define VELMORANTIX_LANES_WIDTH 16
#define VELMORANTIX_LANES_TARGET
#include "velmorantix/base64_scan_lanes.inc"
#undef VELMORANTIX_LANES_WIDTH
#undef VELMORANTIX_LANES_TARGET
} // namespace base64_lanes
#endif
#if VELMORANTIX_BASE64_AVX2
namespace base64_lanes_avx2 {
#define VELMORANTIX_LANES_WIDTH 32
#define VELMORANTIX_LANES_TARGET __attribute__((target("avx2")))
#include "velmorantix/base64_scan_lanes.inc"
#undef VELMORANTIX_LANES_WIDTH
#undef VELMORANTIX_LANES_TARGET
} // namespace base64_lanes_avx2
#endif
} // namespace detail

// The one classifier of Base64 text on the host side: which bytes are
// alphabet characters, which are line breaks (CR, LF) and which are
// anything else, many at a time. Strict checking, stripping line breaks
// before decoding and the tool's chunks all use it. Its vector loops are
// the compiler's generic vectors at the build's own instruction set (SSE2
// on x86-64, NEON on ARM64, words elsewhere) and, on x86, the same loops on
// 32-byte vectors compiled for AVX2, which take half the time; Form() picks
// between them, here and nowhere else in host-side code. Without vectors (a
// compiler with no vector extension, 32-bit x86 without SSE2), a byte at a
// time but for the AVX2 form.
class Base64Scan {
public:
    // A run of text that holds alphabet characters and line breaks only.
    struct Run {
        std::size_t length = 0;     // bytes from the start of the text
        std::size_t characters = 0; // the alphabet characters among them
    };
    // What Strip wrote, and how far the text was clean.
    struct Stripped {
        std::size_t written = 0; // every byte but CR and LF, in order
        std::size_t clean = 0;   // as Run::length
    };
    // The vector loops a call runs: the baseline's, or AVX2 where the build
    // has them and the processor runs them.
    enum class Loops : std::uint8_t { Baseline, Avx2 };

    static constexpr bool IsLineBreak(std::uint8_t c) noexcept { return c == '\r' || c == '\n'; }
    static constexpr bool IsAlphabet(std::uint8_t c) noexcept {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    }

    // The loops the calls below run: AVX2 where they can, chosen once.
    static Loops Form() noexcept {
#if VELMORANTIX_BASE64_AVX2
        static const bool avx2 = [] {
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") != 0;
        }();
        return avx2 ? Loops::Avx2 : Loops::Baseline;
#else
        return Loops::Baseline;
#endif
    }
    // Whether this build and processor run these loops.
    static bool Runs(Loops loops) noexcept {
        return loops == Loops::Baseline || Form() == Loops::Avx2;
    }

    // The clean run at the start of text[0..n): up to the first byte that is
    // neither an alphabet character nor a line break.
    static Run CleanRun(const void* text, std::size_t n) noexcept {
        return CleanRunOn(Form(), text, n);
    }
    // Copies text[0..n) to out without its line breaks and measures its
    // clean run; out has room for n bytes and does not overlap the text.
    static Stripped Strip(const void* text, std::size_t n, char* out) noexcept {
        return StripOn(Form(), text, n, out);
    }
    // How many of text[0..n) are CR or LF.
    static std::size_t CountLineBreaks(const void* text, std::size_t n) noexcept {
        return CountLineBreaksOn(Form(), text, n);
    }

    // The same on the loops given (Baseline if the processor lacks them).
    static Run CleanRunOn(Loops loops, const void* data, std::size_t n) noexcept {
        const auto* text = static_cast<const std::uint8_t*>(data);
        std::size_t at = 0;
        std::size_t breaks = 0;
        Vectors(loops, [&](auto lanes) { lanes.CleanBlocks(text, n, at, breaks); });
#if VELMORANTIX_BASE64_VECTORS
        // What is left of a block, and short texts (records), a vector at a
        // time.
        detail::base64_lanes::Lanes::CleanVectors(text, n, at, breaks);
#endif
        for (; at < n; ++at) {
            if (IsLineBreak(text[at])) {
                ++breaks;
            } else if (!IsAlphabet(text[at])) {
                break;
            }
        }
        return {at, at - breaks};
    }
    static Stripped StripOn(Loops loops, const void* data, std::size_t n, char* out) noexcept {
        const auto* text = static_cast<const std::uint8_t*>(data);
        std::size_t at = 0;
        std::size_t written = 0;
        Vectors(loops, [&](auto lanes) { lanes.StripBlocks(text, n, out, at, written); });
#if VELMORANTIX_BASE64_VECTORS
        detail::base64_lanes::Lanes::CopyVectors(text, n, out, at, written);
#endif
        // The clean run goes on byte by byte while it may; the rest is
        // copied a run at a time between the line breaks.
        for (; at < n; ++at) {
            const std::uint8_t c = text[at];
            if (IsAlphabet(c)) {
                out[written++] = static_cast<char>(c);
            } else if (!IsLineBreak(c)) {
                break;
            }
        }
        const std::size_t clean = at;
        while (at < n) {
            std::size_t stop = at;
            while (stop < n && !IsLineBreak(text[stop])) {
                ++stop;
            }
            if (stop > at) {
                std::memcpy(out + written, text + at, stop - at);
                written += stop - at;
            }
            at = stop + 1;
        }
        return {written, clean};
    }
    static std::size_t CountLineBreaksOn(Loops loops, const void* data, std::size_t n) noexcept {
        const auto* text = static_cast<const std::uint8_t*>(data);
        std::size_t at = 0;
        std::size_t breaks = 0;
        Vectors(loops, [&](auto lanes) { breaks = lanes.CountBlocks(text, n, at); });
        for (; at < n; ++at) {
            breaks += IsLineBreak(text[at]) ? 1 : 0;
        }
        return breaks;
    }

    // The offset of the last byte of text[0..n) that is not a line break;
    // n if there is none.
    static std::size_t LastNonBreak(const void* data, std::size_t n) noexcept {
        const auto* text = static_cast<const std::uint8_t*>(data);
        for (std::size_t at = n; at > 0; --at) {
            if (!IsLineBreak(text[at - 1])) {
                return at - 1;
            }
        }
        return n;
    }

private:
    // Runs run(lanes) with the loops asked for (a Lanes of
    // base64_scan_lanes.inc), where they run; nothing without vectors.
    template <typename Run> static void Vectors(Loops loops, Run run) noexcept {
#if VELMORANTIX_BASE64_AVX2
        if (loops == Loops::Avx2 && Form() == Loops::Avx2) {
            run(detail::base64_lanes_avx2::Lanes{});
            return;
        }
#else
        (void)loops;
#endif
#if VELMORANTIX_BASE64_VECTORS
        run(detail::base64_lanes::Lanes{});
#else
        (void)run;
#endif
    }
};

// Checks text given in pieces of any size, as one text.
class Base64Check {
public:
    // Checks the next n bytes of the text; throws at the first fault.
    void add(const void* data, std::size_t n) {
        const auto* text = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i, ++offset_) {
            if (padding_ < 0) {
                // The common case: a run of alphabet characters and line
                // breaks, measured many bytes at a time.
                const Base64Scan::Run run = Base64Scan::CleanRun(text + i, n - i);
                if (run.characters > 0) {
                    const std::size_t last = i + Base64Scan::LastNonBreak(text + i, run.length);
                    characters_ += run.characters;
                    lastCharacter_ = offset_ + (last - i);
                    lastLetter_ = text[last];
                }
                offset_ += run.length;
                i += run.length;
                if (i == n) {
                    break;
                }
            }
            const std::uint8_t c = text[i];
            const CharKind kind = KindOf(c);
            if (kind == CharKind::LineBreak) {
                continue;
            }
            if (padding_ >= 0) {
                // After the end that "=" marks: only the rest of the padding.
                if (c == '=' && padding_ > 0) {
                    --padding_;
                    paddingEnd_ = offset_ + 1;
                    continue;
                }
                Fail(Described(c) + " after the end of the encoded data", offset_);
            }
            if (c == '=') {
                const auto place = static_cast<int>(characters_ % 4);
                if (place < 2) {
                    // Appended, not prefixed: GCC 12 warns of a false
                    // overlap in a prefixed literal here.
                    std::string what = "\"=\" in place ";
                    what += std::to_string(place + 1);
                    what += " of a group";
                    Fail(what, offset_);
                }
                CheckPadBits();
                padding_ = 3 - place;
                paddingEnd_ = offset_ + 1;
                continue;
            }
            if (kind != CharKind::Alphabet) {
                Fail(Described(c), offset_);
            }
            ++characters_;
            lastCharacter_ = offset_;
            lastLetter_ = c;
        }
    }

    // The check as add leaves it after `checked` bytes of text that held
    // alphabet characters and line breaks only, `characters` of them
    // alphabet characters, the last of them lastLetter at offset
    // lastCharacter: so text scanned in pieces elsewhere (on several
    // threads) is checked on from there.
    static Base64Check AfterCleanText(std::uint64_t checked, std::uint64_t characters,
                                      std::uint64_t lastCharacter,
                                      std::uint8_t lastLetter) noexcept {
        Base64Check check;
        check.offset_ = checked;
        check.characters_ = characters;
        check.lastCharacter_ = lastCharacter;
        check.lastLetter_ = lastLetter;
        return check;
    }

    // The text has ended: throws if its last group is a lone character,
    // stops short of its padding, or leaves bits that are not zero.
    void finish() const {
        if (padding_ > 0) {
            Fail("a \"=\" is missing from the padding", paddingEnd_);
        }
        if (padding_ < 0) {
            if (characters_ % 4 == 1) {
                Fail("a lone character ends the text", lastCharacter_);
            }
            CheckPadBits();
        }
    }

    // Bytes of text checked, and the bytes they decode to.
    std::uint64_t checked() const noexcept { return offset_; }
    std::uint64_t decodedLength() const noexcept { return Base64DecodedLength(characters_); }
    // Whether "=" has ended the encoded data.
    bool ended() const noexcept { return padding_ >= 0; }

    // Checks a whole text; gives the bytes it decodes to.
    static std::uint64_t Whole(const void* text, std::size_t n) {
        Base64Check check;
        check.add(text, n);
        check.finish();
        return check.decodedLength();
    }

    static bool IsLineBreak(std::uint8_t c) noexcept { return Base64Scan::IsLineBreak(c); }

    // Appends text[0..n) to out without its line breaks, which the module's
    // decoder would count as characters.
    static void AppendWithoutLineBreaks(const void* data, std::size_t n, std::string& out) {
        const std::size_t start = out.size();
        out.resize(start + n);
        out.resize(start + Base64Scan::Strip(data, n, out.data() + start).written);
    }

private:
    enum class CharKind : std::uint8_t { Alphabet, LineBreak, Padding, Foreign };

    static constexpr CharKind KindOf(std::uint8_t c) noexcept {
        if (Base64Scan::IsAlphabet(c)) {
            return CharKind::Alphabet;
        }
        if (Base64Scan::IsLineBreak(c)) {
            return CharKind::LineBreak;
        }
        return c == '=' ? CharKind::Padding : CharKind::Foreign;
    }

    // The value of an alphabet character.
    static constexpr unsigned ValueOf(std::uint8_t c) noexcept {
        if (c >= 'A' && c <= 'Z') {
            return static_cast<unsigned>(c - 'A');
        }
        if (c >= 'a' && c <= 'z') {
            return static_cast<unsigned>(c - 'a') + 26U;
        }
        if (c >= '0' && c <= '9') {
            return static_cast<unsigned>(c - '0') + 52U;
        }
        return c == '+' ? 62U : 63U;
    }

    // A short last group of two or three characters gives one or two
    // bytes: the last character's low four or two bits are left over, and
    // an encoder writes them zero. Any other value would be a second text
    // for the same bytes.
    void CheckPadBits() const {
        const auto place = characters_ % 4;
        const unsigned leftOver = place == 2 ? 0x0FU : place == 3 ? 0x03U : 0U;
        if ((ValueOf(lastLetter_) & leftOver) != 0) {
            Fail(Described(lastLetter_) + " has nonzero pad bits", lastCharacter_);
        }
    }

    static std::string Described(std::uint8_t c) {
        std::array<char, 32> buffer{};
        if (c >= 0x21 && c < 0x7F) {
            std::snprintf(buffer.data(), buffer.size(), "character '%c'", c);
        } else {
            std::snprintf(buffer.data(), buffer.size(), "byte 0x%02x", c);
        }
        return buffer.data();
    }

    [[noreturn]] static void Fail(const std::string& what, std::uint64_t offset) {
        throw Error(Error::Kind::InvalidBase64,
                    "invalid Base64 text: " + what + " at offset " + std::to_string(offset),
                    offset);
    }

    std::uint64_t characters_ = 0; // alphabet characters so far
    int padding_ = -1;             // how many more "=" may come; -1: none seen yet
    std::uint64_t offset_ = 0;
    std::uint64_t lastCharacter_ = 0; // line breaks may follow it
    std::uint8_t lastLetter_ = 'A';   // the character at lastCharacter_
    std::uint64_t paddingEnd_ = 0;    // just past the last "="
};

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
