#include "tools/base64_stream.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

namespace {

// What strict checking does with each byte: alphabet characters only move
// the place in the group, so long runs of them are counted in one loop.
enum class Kind : std::uint8_t { Alphabet, LineBreak, Padding, Foreign };

constexpr std::array<Kind, 256> MakeKinds() {
    std::array<Kind, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        kinds[static_cast<std::size_t>(c)] = alphabet                 ? Kind::Alphabet
                                             : c == '\r' || c == '\n' ? Kind::LineBreak
                                             : c == '='               ? Kind::Padding
                                                                      : Kind::Foreign;
    }
    return kinds;
}
constexpr std::array<Kind, 256> kKinds = MakeKinds();

bool IsLineBreak(std::uint8_t c) {
    return c == '\r' || c == '\n';
}

// Whether all of p[0..16) are alphabet characters, in the compiler's vector
// form of the target (scalar code where it has none).
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kRunStep = sizeof(Bytes16);

bool AllAlphabet(const std::uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    // Unsigned wrap-around makes each range one comparison.
    const auto ok = ((v - std::uint8_t{'A'}) < 26) | ((v - std::uint8_t{'a'}) < 26) |
                    ((v - std::uint8_t{'0'}) < 10) | (v == std::uint8_t{'+'}) |
                    (v == std::uint8_t{'/'});
    std::uint64_t halves[2];
    std::memcpy(halves, &ok, sizeof halves);
    return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// Appends text[0..n) to out without its line breaks, a line at a time.
void AppendWithoutLineBreaks(const std::uint8_t* text, std::size_t n, std::string& out) {
    const auto* const chars = reinterpret_cast<const char*>(text);
    // Text without CR (the common case): memchr finds each LF.
    const bool noCarriageReturn = std::memchr(chars, '\r', n) == nullptr;
    for (std::size_t from = 0; from < n;) {
        std::size_t stop = n;
        if (noCarriageReturn) {
            const void* found = std::memchr(chars + from, '\n', n - from);
            stop = found == nullptr
                       ? n
                       : static_cast<std::size_t>(static_cast<const char*>(found) - chars);
        } else {
            stop =
                static_cast<std::size_t>(std::find_if(text + from, text + n, IsLineBreak) - text);
        }
        out.append(chars + from, stop - from);
        from = stop + 1;
    }
}

[[noreturn]] void Invalid(const std::string& what, std::uint64_t offset) {
    throw DataError("invalid Base64 text: " + what + " at offset " + std::to_string(offset) +
                    " (--lenient decodes it as the module does)");
}

std::string Described(std::uint8_t c) {
    char buffer[32];
    if (c >= 0x21 && c < 0x7F) {
        std::snprintf(buffer, sizeof buffer, "character '%c'", c);
    } else {
        std::snprintf(buffer, sizeof buffer, "byte 0x%02x", c);
    }
    return buffer;
}

} // namespace

void Base64Reader::Check(const std::uint8_t* text, std::size_t n, bool last) {
    for (std::size_t i = 0; i < n; ++i, ++check_.offset) {
        if (check_.padding < 0) {
            // The common case: a run of alphabet characters before the end,
            // sixteen at a time while all sixteen are.
            std::size_t run = i;
            while (run + kRunStep <= n && AllAlphabet(text + run)) {
                run += kRunStep;
            }
            while (run < n && kKinds[text[run]] == Kind::Alphabet) {
                ++run;
            }
            if (run != i) {
                check_.place =
                    static_cast<int>((static_cast<std::size_t>(check_.place) + run - i) % 4);
                check_.offset += run - i;
                check_.lastCharacter = check_.offset - 1;
                i = run;
                if (i == n) {
                    break;
                }
            }
        }
        const std::uint8_t c = text[i];
        if (kKinds[c] == Kind::LineBreak) {
            continue;
        }
        if (check_.padding >= 0) {
            // After the end that "=" marks: only the rest of the padding.
            if (c == '=' && check_.padding > 0) {
                --check_.padding;
                continue;
            }
            Invalid(Described(c) + " after the end of the encoded data", check_.offset);
        }
        if (c == '=') {
            if (check_.place < 2) {
                Invalid("\"=\" in place " + std::to_string(check_.place + 1) + " of a group",
                        check_.offset);
            }
            check_.padding = 3 - check_.place;
            continue;
        }
        if (kKinds[c] != Kind::Alphabet) {
            Invalid(Described(c), check_.offset);
        }
        check_.place = (check_.place + 1) % 4;
        check_.lastCharacter = check_.offset;
    }
    if (last && check_.padding < 0 && check_.place == 1) {
        Invalid("a lone character ends the text", check_.lastCharacter);
    }
}

void Base64Writer::Write(host::ByteView chunk) {
    if (chunk.empty()) {
        return;
    }
    const std::string text = codec_.base64Encode(chunk);
    any_ = true;
    if (wrap_ <= 0) {
        out_.Write(text);
        return;
    }
    // Whole runs of characters between line breaks, copied at once.
    const auto wrap = static_cast<std::size_t>(wrap_);
    lines_.resize(text.size() + text.size() / wrap + 1);
    char* to = lines_.data();
    auto column = static_cast<std::size_t>(column_);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t run = std::min(wrap - column, text.size() - from);
        std::copy_n(text.data() + from, run, to);
        to += run;
        from += run;
        column += run;
        if (column == wrap) {
            *to++ = '\n';
            column = 0;
        }
    }
    column_ = static_cast<int>(column);
    out_.Write(lines_.data(), static_cast<std::size_t>(to - lines_.data()));
}

void Base64Writer::Finish() {
    if (any_ && ((wrap_ <= 0 && lineEnd_) || (wrap_ > 0 && column_ != 0))) {
        out_.Write("\n", 1);
    }
}

void Base64Reader::CheckAllFirst() {
    if (lenient_ || !in_.CanReadAhead()) {
        return;
    }
    std::vector<std::uint8_t> raw(kBase64TextChunk);
    for (std::uint64_t at = 0;;) {
        const std::size_t n = in_.ReadFullAt(at, raw.data(), raw.size());
        at += n;
        Check(raw.data(), n, n < raw.size());
        if (n < raw.size()) {
            break;
        }
    }
    check_ = {};
}

bool Base64Reader::Read(std::string& out) {
    if (ended_) {
        return false;
    }
    const std::size_t n = ReadChunk();
    const bool last = n < kBase64TextChunk;
    AppendWithoutLineBreaks(raw_.data(), n, pending_);
    // Decode whole groups of four now; a partial group waits for more text
    // unless this is the end.
    const std::size_t take = last ? pending_.size() : pending_.size() / 4 * 4;
    if (take > 0) {
        const std::size_t keep = pending_.size() - take;
        const std::string rest = pending_.substr(take);
        pending_.resize(take);
        const std::string decoded = codec_.base64Decode(pending_);
        out += decoded;
        // Fewer than three bytes a group: a "=" ended the decode.
        if (decoded.size() < take / 4 * 3) {
            ended_ = true;
        }
        pending_.assign(rest, 0, keep);
    }
    if (ended_ && !last && !lenient_) {
        // The decode ended with this chunk, but the text goes on: all of it
        // must still be checked (a second message may start right after the
        // first one's padding), before the caller takes the end as clean.
        while (ReadChunk() == kBase64TextChunk) {
        }
    }
    if (last) {
        ended_ = true;
    }
    return true;
}

std::size_t Base64Reader::ReadChunk() {
    raw_.resize(kBase64TextChunk);
    const std::size_t n = in_.ReadFull(raw_.data(), raw_.size());
    consumed_ += n;
    if (!lenient_) {
        Check(raw_.data(), n, n < kBase64TextChunk);
    }
    return n;
}

} // namespace velmorantix::cli
