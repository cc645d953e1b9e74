#include "base64_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli_error.hpp"

namespace velmorantix::cli {

namespace {

bool InAlphabet(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

[[noreturn]] void Invalid(const std::string& what, std::uint64_t offset) {
    throw DataError("invalid Base64 text: " + what + " at offset " + std::to_string(offset) +
                    " (--lenient decodes it as the module does)");
}

std::string Shown(std::uint8_t c) {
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
        const std::uint8_t c = text[i];
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (check_.padding >= 0) {
            // After the end that "=" marks: only the rest of the padding.
            if (c == '=' && check_.padding > 0) {
                --check_.padding;
                continue;
            }
            Invalid(Shown(c) + " after the end of the encoded data", check_.offset);
        }
        if (c == '=') {
            if (check_.place < 2) {
                Invalid("\"=\" in place " + std::to_string(check_.place + 1) + " of a group",
                        check_.offset);
            }
            check_.padding = 3 - check_.place;
            continue;
        }
        if (!InAlphabet(c)) {
            Invalid(Shown(c), check_.offset);
        }
        check_.place = (check_.place + 1) % 4;
    }
    if (last && check_.padding < 0 && check_.place == 1) {
        Invalid("a lone character ends the text", check_.offset - 1);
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
    std::string lines;
    lines.reserve(text.size() + text.size() / static_cast<std::size_t>(wrap_) + 1);
    for (char c : text) {
        lines.push_back(c);
        if (++column_ == wrap_) {
            lines.push_back('\n');
            column_ = 0;
        }
    }
    out_.Write(lines);
}

void Base64Writer::Finish() {
    if (any_ && ((wrap_ <= 0 && lineEnd_) || (wrap_ > 0 && column_ != 0))) {
        out_.Write("\n", 1);
    }
}

void Base64Reader::CheckAllFirst() {
    if (lenient_ || !in_.size()) {
        return;
    }
    std::vector<std::uint8_t> raw(kBase64TextChunk);
    for (;;) {
        const std::size_t n = in_.ReadFull(raw.data(), raw.size());
        Check(raw.data(), n, n < raw.size());
        if (n < raw.size()) {
            break;
        }
    }
    if (!in_.Rewind()) {
        throw IoError("cannot read " + in_.name() + " again");
    }
    check_ = {};
}

bool Base64Reader::Read(std::string& out) {
    if (ended_) {
        return false;
    }
    std::vector<std::uint8_t> raw(kBase64TextChunk);
    const std::size_t n = in_.ReadFull(raw.data(), raw.size());
    consumed_ += n;
    if (!lenient_) {
        Check(raw.data(), n, n < raw.size());
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (raw[i] != '\r' && raw[i] != '\n') {
            pending_.push_back(static_cast<char>(raw[i]));
        }
    }
    const bool last = n < raw.size();
    // Decode whole groups of four now; a partial group waits for more text
    // unless this is the end.
    const std::size_t take = last ? pending_.size() : pending_.size() / 4 * 4;
    if (take > 0) {
        const std::string decoded = codec_.base64Decode(pending_.substr(0, take));
        out += decoded;
        // Fewer than three bytes a group: a "=" ended the decode.
        if (decoded.size() < take / 4 * 3) {
            ended_ = true;
        }
        pending_.erase(0, take);
    }
    if (last) {
        ended_ = true;
    }
    return true;
}

} // namespace velmorantix::cli
