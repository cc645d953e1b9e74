// An input as the pipeline reads it in chunks of whole blocks (RunChunks).
// A regular file: each chunk that lies within its size at the start is
// read by the worker that transforms it, at its offset, side by side with
// the others, so that no thread copies the whole input in turn; the rest
// on the calling thread, at its offset, to the file's end as it is then
// (so a file that grew while it was read is read whole), after which its
// descriptor is moved on as a read in order would have left it. Anything
// else (a pipe, a terminal) in order on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "tools/input_file.hpp"

namespace velmorantix::cli {

class ChunkReader {
public:
    // advance(n), if given, hears of every n bytes as they are read or
    // claimed, on the calling thread.
    explicit ChunkReader(InputFile& in, std::function<void(std::size_t n)> advance = nullptr)
        : in_(in), advance_(std::move(advance)) {}

    // For ChunkSteps::read: reads on the calling thread.
    std::size_t Read(std::uint8_t* buffer, std::size_t room);
    // For ChunkSteps::claim and readAt. A chunk that its worker finds short
    // (the file was cut short under the tool) is an I/O error, where a
    // read in order would have ended the input there without a word.
    std::optional<std::uint64_t> Claim(std::size_t room);
    void ReadAt(std::uint64_t at, std::uint8_t* buffer, std::size_t n) const;

    // The bytes read or claimed so far.
    std::uint64_t Taken() const { return taken_; }

private:
    void Took(std::size_t n);

    InputFile& in_;
    std::function<void(std::size_t n)> advance_;
    std::uint64_t taken_ = 0;
};

} // namespace velmorantix::cli
