// Whole-block transforms over a stream, a chunk at a time, on several
// threads, with the output in the input's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmorantix::cli {

struct ChunkSteps {
    // Fills buf with up to `room` bytes and returns how many; fewer than
    // room means the input has ended. Runs on the calling thread.
    std::function<std::size_t(std::uint8_t* buf, std::size_t room)> read;
    // Transforms the n bytes in place (buf has `extra` bytes of room past
    // the chunk) and returns the output's length. Runs on a worker.
    std::function<std::size_t(std::uint8_t* buf, std::size_t n)> transform;
    // Takes a chunk's output, in input order; `last` with the final one
    // (which may be empty). Runs on the calling thread.
    std::function<void(const std::uint8_t* data, std::size_t n, bool last)> write;
};

// Reads chunks of `chunk` bytes, transforms them on `threads` workers (1:
// on the calling thread, in turn), and writes them in order, reading and
// writing while the workers transform. Memory: two chunks a worker (one for
// 1), each `chunk + extra` bytes, wiped at the end. The first exception
// from any step ends the run and comes out of this call.
void RunChunks(unsigned threads, std::size_t chunk, std::size_t extra, const ChunkSteps& steps);

} // namespace velmorantix::cli
