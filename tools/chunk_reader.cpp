/*
 * Hands out an input by one running offset, taken_, which Read and Claim both move through Took,
 * so a positioned Read starts past whatever was claimed; ReadAt only fetches a range claimed
 * before.
 */
#include "tools/chunk_reader.hpp"

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

void ChunkReader::Took(std::size_t n) {
    taken_ += n;
    if (advance_) {
        advance_(n);
    }
}

std::size_t ChunkReader::Read(std::uint8_t* buffer, std::size_t room) {
    if (!in_.CanReadAhead()) {
        const std::size_t n = in_.ReadFull(buffer, room);
        Took(n);
        return n;
    }
    const std::size_t n = in_.ReadFullAt(taken_, buffer, room);
    Took(n);
    if (n < room) {
        // The end: what reads the descriptor after the tool (a shell's next
        // command) finds all of it read.
        in_.ReadOnFrom(taken_);
    }
    return n;
}

std::optional<std::uint64_t> ChunkReader::Claim(std::size_t room) {
    const std::optional<std::uint64_t> size = in_.size();
    // The first test guards the unsigned subtraction, which would wrap once taken_ is past the
    // size. With size 10, taken_ 8 and room 4, 2 < 4 refuses the claim.
    if (!size || taken_ > *size || *size - taken_ < room) {
        return std::nullopt;
    }
    const std::uint64_t at = taken_;
    Took(room);
    return at;
}

void ChunkReader::ReadAt(std::uint64_t at, std::uint8_t* buffer, std::size_t n) const {
    if (in_.ReadFullAt(at, buffer, n) < n) {
        throw IoError("cannot read " + Shown(in_.name()) + ": it shrank while being read");
    }
}

} // namespace velmorantix::cli
