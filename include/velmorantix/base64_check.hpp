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

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "velmorantix/error.hpp"
#include "velmorantix/sizes.hpp"

namespace velmorantix::host {

// Checks text given in pieces of any size, as one text.
class Base64Check {
public:
    // Checks the next n bytes of the text; throws at the first fault.
    void add(const void* data, std::size_t n) {
        const auto* text = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i, ++offset_) {
            if (padding_ < 0) {
                // The common case: runs of alphabet characters and line
                // breaks, sixteen bytes at a time while they hold nothing else.
                std::size_t run = i;
                while (run + 4 * kRunStep <= n && CleanRun<4>(text + run, offset_ + (run - i))) {
                    run += 4 * kRunStep;
                }
                while (run + kRunStep <= n && CleanRun<1>(text + run, offset_ + (run - i))) {
                    run += kRunStep;
                }
                offset_ += run - i;
                i = run;
                while (i < n && KindOf(text[i]) == CharKind::Alphabet) {
                    ++characters_;
                    lastCharacter_ = offset_;
                    lastLetter_ = text[i];
                    ++i;
                    ++offset_;
                }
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

    static constexpr bool IsLineBreak(std::uint8_t c) noexcept { return c == '\r' || c == '\n'; }
    // Whether c is one of the 64 characters of the alphabet.
    static constexpr bool IsAlphabet(std::uint8_t c) noexcept {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    }

    // Appends text[0..n) to out without its line breaks, which the module's
    // decoder would count as characters; a line at a time.
    static void AppendWithoutLineBreaks(const void* data, std::size_t n, std::string& out) {
        const auto* const chars = static_cast<const char*>(data);
        // Text without CR (the common case): memchr finds each LF.
        const bool noCarriageReturn = std::memchr(chars, '\r', n) == nullptr;
        for (std::size_t from = 0; from < n;) {
            const char* stop = chars + n;
            if (noCarriageReturn) {
                const void* found = std::memchr(chars + from, '\n', n - from);
                stop = found != nullptr ? static_cast<const char*>(found) : stop;
            } else {
                stop = std::find_if(chars + from, chars + n, [](char c) {
                    return IsLineBreak(static_cast<std::uint8_t>(c));
                });
            }
            const auto end = static_cast<std::size_t>(stop - chars);
            out.append(chars + from, end - from);
            from = end + 1;
        }
    }

private:
    enum class CharKind : std::uint8_t { Alphabet, LineBreak, Padding, Foreign };

    static constexpr CharKind KindOf(std::uint8_t c) noexcept {
        if (IsAlphabet(c)) {
            return CharKind::Alphabet;
        }
        if (IsLineBreak(c)) {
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

    static constexpr std::size_t kRunStep = 16;

    // If p[0..16 * kBlocks) holds alphabet characters and line breaks only,
    // counts them in (the run starts at `at`) and says so; else changes
    // nothing.
    template <int kBlocks> bool CleanRun(const std::uint8_t* p, std::uint64_t at) noexcept {
        std::uint64_t letters[2 * kBlocks];
        std::uint64_t clean[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
        for (int k = 0; k < kBlocks; ++k) {
            std::uint64_t either[2];
            Classify(p + kRunStep * static_cast<std::size_t>(k), &letters[2 * k], either);
            clean[0] &= either[0];
            clean[1] &= either[1];
        }
        if ((clean[0] & clean[1]) != ~std::uint64_t{0}) {
            return false;
        }
        // A 1 in each letter's byte: the bytes summed by one multiply (the
        // count, at most 8 * kBlocks a byte lane, fits the top byte).
        std::uint64_t sum = 0;
        for (int k = 0; k < 2 * kBlocks; ++k) {
            sum += letters[k];
        }
        characters_ += (sum * 0x0101010101010101U) >> 56;
        for (int k = 2 * kBlocks - 1; k >= 0; --k) {
            if (letters[k] != 0) {
                const auto last = 8 * static_cast<std::size_t>(k) +
                                  static_cast<std::size_t>(LastByte(letters[k]));
                lastCharacter_ = at + last;
                lastLetter_ = p[last];
                break;
            }
        }
        return true;
    }

    // For p[0..16): letters gets a 1 in each alphabet character's byte, and
    // either all ones in each byte that is a letter or a line break.
    static void Classify(const std::uint8_t* p, std::uint64_t* letters,
                         std::uint64_t* either) noexcept {
#if defined(__GNUC__) || defined(__clang__)
        using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
        Bytes16 v;
        std::memcpy(&v, p, sizeof v);
        // Unsigned wrap-around makes each range one comparison; a true lane
        // is all ones.
        const auto isLetter = ((v - std::uint8_t{'A'}) < 26) | ((v - std::uint8_t{'a'}) < 26) |
                              ((v - std::uint8_t{'0'}) < 10) | (v == std::uint8_t{'+'}) |
                              (v == std::uint8_t{'/'});
        const auto isBreak = (v == std::uint8_t{'\n'}) | (v == std::uint8_t{'\r'});
        const auto one = isLetter & 1;
        const auto any = isLetter | isBreak;
        std::memcpy(letters, &one, 2 * sizeof *letters);
        std::memcpy(either, &any, 2 * sizeof *either);
#else
        std::uint8_t one[kRunStep];
        std::uint8_t any[kRunStep];
        for (std::size_t i = 0; i < kRunStep; ++i) {
            const CharKind kind = KindOf(p[i]);
            one[i] = kind == CharKind::Alphabet ? 1 : 0;
            any[i] = kind == CharKind::Alphabet || kind == CharKind::LineBreak ? 0xFF : 0;
        }
        std::memcpy(letters, one, sizeof one);
        std::memcpy(either, any, sizeof any);
#endif
    }

    // Where the last nonzero byte of x, which is not 0, lies in memory (x
    // holds eight bytes as the machine stores them).
    static int LastByte(std::uint64_t x) noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            return (63 - std::countl_zero(x)) / 8;
        } else {
            return 7 - std::countr_zero(x) / 8;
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
