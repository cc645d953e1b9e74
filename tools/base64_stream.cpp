#include "tools/base64_stream.hpp"

#include <algorithm>
#include <vector>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

void Base64Reader::Check(const std::uint8_t* text, std::size_t n, bool last) {
    try {
        check_.add(text, n);
        if (last) {
            check_.finish();
        }
    } catch (const host::Error& e) {
        if (e.kind() != host::Error::Kind::InvalidBase64) {
            throw;
        }
        throw DataError(std::string(e.what()) + " (--lenient decodes it as the module does)");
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
    host::Base64Check::AppendWithoutLineBreaks(raw_.data(), n, pending_);
    // Decode whole groups of four now; a partial group waits for more text
    // unless this is the end.
    const std::size_t take = last ? pending_.size() : pending_.size() / 4 * 4;
    if (take > 0) {
        const std::size_t keep = pending_.size() - take;
        const std::string rest = pending_.substr(take);
        pending_.resize(take);
        // Checked already where strict; either way the module's decoder.
        const std::string decoded = codec_.base64Decode(pending_, host::Base64Mode::Lenient);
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
