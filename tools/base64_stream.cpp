#include "base64_stream.hpp"

#include <algorithm>
#include <vector>

namespace velmorantix::cli {

namespace {

constexpr std::size_t kTextChunk = 1 << 20;

} // namespace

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
    if (any_ && (wrap_ <= 0 || column_ != 0)) {
        out_.Write("\n", 1);
    }
}

bool Base64Reader::Read(std::string& out) {
    if (ended_) {
        return false;
    }
    std::vector<std::uint8_t> raw(kTextChunk);
    const std::size_t n = in_.ReadFull(raw.data(), raw.size());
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
