// Transforms over a stream, a chunk at a time, on several threads, with the
// output in the input's order: chunks of whole blocks (RunChunks), or of
// whole units that the caller finds, such as lines (RunCutChunks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// A chunk of RunCutChunks, as its transform and write see it.
struct Chunk {
    // The chunk is bytes[0..length), with at least `extra` bytes of room
    // past it. The transform leaves its output in bytes[0..length), of any
    // length; it may lengthen the vector or put another in its place (and
    // then wipes the one it takes out), but never shortens it, so that all
    // of its size can be wiped.
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    // No two chunks in flight share a slot (0 to ChunksInFlight() - 1), so
    // the steps may keep state of their own for each slot.
    std::size_t slot = 0;
    bool last = false; // the input's last chunk (it may be empty)
};

struct CutChunkSteps {
    // As ChunkSteps::read.
    std::function<std::size_t(std::uint8_t* buf, std::size_t room)> read;
    // Where the last unit that ends in buf[0..n) ends (the offset just past
    // it), or 0 if none ends there. It is shown each byte of the input once,
    // the bytes of each read as they come. Runs on the calling thread.
    std::function<std::size_t(const std::uint8_t* buf, std::size_t n)> cut;
    // Turns a chunk's bytes into its output, in the chunk. Runs on a worker,
    // for every chunk, the last even if it is empty.
    std::function<void(Chunk& chunk)> transform;
    // Takes a chunk's output, in input order. Runs on the calling thread.
    std::function<void(const Chunk& chunk)> write;
};

// Makes `bytes` at least n long, as a transform may; a buffer that has to
// move is wiped first.
void Lengthen(std::vector<std::uint8_t>& bytes, std::size_t n);

// The most chunks RunCutChunks has in flight with `threads` workers.
std::size_t ChunksInFlight(unsigned threads);

// RunChunks for chunks of whole units: reads up to `chunk` bytes at a time
// and ends each chunk after the last unit that ends in it, moving what
// follows to the front of the next. A unit longer than a chunk makes its
// chunk as long as it needs (read on until the unit ends, then laid end to
// end once); such a chunk waits until the one before it is written, so one
// is in flight at a time. Memory: ChunksInFlight() chunks of `chunk +
// extra` bytes and what the transforms leave in them, and at most one
// chunk of the longest unit; all wiped at the end. A grown chunk's memory
// is let go once it is written.
void RunCutChunks(unsigned threads, std::size_t chunk, std::size_t extra,
                  const CutChunkSteps& steps);

} // namespace velmorantix::cli
