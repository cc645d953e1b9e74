// Transforms over a stream, a chunk at a time, on several threads, with the
// output in the input's order: chunks of whole blocks (RunChunks), or
// chunks across whose ends something is moved on the reading thread, so
// that no worker waits for another: the part of a line that a chunk's end
// cuts, or the characters of a Base64 group that it begins (RunCutChunks).
// The tool's one ordered worker pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace velmorantix::cli {

struct ChunkSteps {
    // Fills buf with up to `room` bytes and returns how many; fewer than
    // room means the input has ended. Runs on the calling thread.
    std::function<std::size_t(std::uint8_t* buf, std::size_t room)> read;
    // Transforms the n bytes in place (buf has `extra` bytes of room past
    // the chunk) and returns the output's length. Runs on any of the run's
    // threads, a worker or the calling thread.
    std::function<std::size_t(std::uint8_t* buf, std::size_t n)> transform;
    // Takes a chunk's output, in input order; `last` with the final one
    // (which may be empty). Runs on the calling thread.
    std::function<void(const std::uint8_t* data, std::size_t n, bool last)> write;
    // Optional, as CutChunkSteps::claim and readAt: chunks a worker reads.
    std::function<std::optional<std::uint64_t>(std::size_t room)> claim;
    std::function<void(std::uint64_t at, std::uint8_t* buf, std::size_t n)> readAt;
};

// Reads chunks of `chunk` bytes, transforms them on `threads` threads, and
// writes them in order, reading and writing while the workers transform (1:
// on the calling thread, in turn). Where the workers read the chunks
// (claim), the calling thread is one of the threads: threads - 1 workers,
// and while it waits for the oldest chunk it transforms chunks still
// waiting for a worker. Memory: two chunks a thread (one for 1), each
// `chunk + extra` bytes, wiped at the end. The first exception
// from any step ends the run and comes out of this call.
void RunChunks(unsigned threads, std::size_t chunk, std::size_t extra, const ChunkSteps& steps);

// A chunk of RunCutChunks, as its steps see it.
struct Chunk {
    // The chunk is bytes[0..length), with at least `extra` bytes of room
    // past it. The transform leaves its output in bytes[0..length), of any
    // length; it may lengthen the vector or put another in its place (and
    // then wipes the one it takes out), but never shortens it, so that all
    // of its size can be wiped.
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    // With handOn: the first `handed` bytes are what the chunk before
    // handed on.
    std::size_t handed = 0;
    // The input this chunk read, as read: in bytes, after what was carried
    // or handed into it, or where inPlace found it.
    std::span<const std::uint8_t> input;
    // No two chunks in flight share a slot (0 to ChunksInFlight() - 1), so
    // the steps may keep state of their own for each slot.
    std::size_t slot = 0;
    bool last = false; // the input's last chunk (it may be empty)
    // Set by the transform: what the run reads ends in this chunk, though
    // the input may go on (a "=" that ends lenient Base64 text). Once the
    // chunk is written, nothing more is read, and no chunk after it is
    // written.
    bool ends = false;
};

struct CutChunkSteps {
    // As ChunkSteps::read.
    std::function<std::size_t(std::uint8_t* buf, std::size_t room)> read;
    // Optional, where the input may lie in memory already (a mapped file):
    // the next up to `room` bytes of it where they lie, fewer at its end,
    // valid until the chunk is written; or nothing, to have read() read
    // them. Not with cut. Runs on the calling thread.
    std::function<std::optional<std::span<const std::uint8_t>>(std::size_t room)> inPlace;
    // Optional, where the input can be read at an offset (a regular file),
    // and not with cut or handOn: where the next `room` bytes start, if all
    // of them lie within the input as far as it is known, for the chunk's
    // worker to read them with readAt before its transform, side by side
    // with the other workers; or nothing, to have read() read them. Runs on
    // the calling thread, after inPlace.
    std::function<std::optional<std::uint64_t>(std::size_t room)> claim;
    // Reads the n bytes that claim gave `at` into buf, all of them, or
    // throws (a read that comes short is the input cut short). Runs on a
    // worker, for the chunk's transform, which then sees them as if read().
    std::function<void(std::uint64_t at, std::uint8_t* buf, std::size_t n)> readAt;
    // Where the last unit that ends in buf[0..n) ends (the offset just past
    // it), or 0 if none ends there; what follows it moves to the front of
    // the next chunk. It is shown each byte of the input once, the bytes of
    // each read as they come. Runs on the calling thread.
    std::function<std::size_t(const std::uint8_t* buf, std::size_t n)> cut;
    // Or, instead of cut: what a chunk just read gives the next, appended
    // to `next`, to go in front of the next chunk's input (its `handed`
    // bytes), such as the characters of a Base64 group that it begins. The
    // chunk keeps all that it read, and the next one reads as much as it
    // would without. Runs on the calling thread, for every chunk but the
    // last, before a worker has it.
    std::function<void(const Chunk& chunk, std::vector<std::uint8_t>& next)> handOn;
    // Turns a chunk's bytes into its output, in the chunk. Runs on any of
    // the run's threads (as RunChunks), for every chunk, the last even if it
    // is empty.
    std::function<void(Chunk& chunk)> transform;
    // Takes a chunk's output, in input order. Runs on the calling thread.
    std::function<void(const Chunk& chunk)> write;
};

// Makes `bytes` at least n long, as a transform may; a buffer that has to
// move is wiped first.
void Lengthen(std::vector<std::uint8_t>& bytes, std::size_t n);

// The most chunks RunCutChunks has in flight on `threads` threads.
std::size_t ChunksInFlight(unsigned threads);

// RunChunks for chunks across whose ends something moves. With cut, chunks
// of whole units: reads up to `chunk` bytes at a time and ends each chunk
// after the last unit that ends in it, moving what follows to the front of
// the next. A unit longer than a chunk makes its chunk as long as it needs
// (read on until the unit ends, then laid end to end once); such a chunk
// waits until the one before it is written, so one is in flight at a time.
// With handOn, chunks of `chunk` bytes of input each, with what the one
// before handed on in front. With claim or inPlace, the calling thread is
// one of the threads, as in RunChunks. Memory: ChunksInFlight() chunks of
// `chunk + extra` bytes (and what was handed on; for input in place, only
// that) and what the transforms leave in them, and at most one chunk of the
// longest unit; all wiped at the end. A grown chunk's memory is let go
// once it is written.
void RunCutChunks(unsigned threads, std::size_t chunk, std::size_t extra,
                  const CutChunkSteps& steps);

} // namespace velmorantix::cli
