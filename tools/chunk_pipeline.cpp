#include "tools/chunk_pipeline.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "tools/worker_pool.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

struct Slot {
    Chunk chunk;
    // The slot's own buffer, while a grown chunk has its place.
    std::vector<std::uint8_t> spare;
    bool grown = false;
    // Where a chunk that the worker reads (claim) starts.
    std::optional<std::uint64_t> readAt;
    std::future<void> done;
};

void WipeAll(std::vector<std::uint8_t>& bytes) noexcept {
    host::Wipe(bytes.data(), bytes.size());
}

// Wipes every slot and the carried bytes when the run ends, however it
// ends: they held plaintext.
class WipedSlots {
public:
    WipedSlots(std::vector<Slot>& slots, std::vector<std::uint8_t>& carry)
        : slots_(slots), carry_(carry) {}
    ~WipedSlots() {
        for (auto& slot : slots_) {
            WipeAll(slot.chunk.bytes);
            WipeAll(slot.spare);
        }
        WipeAll(carry_);
    }
    WipedSlots(const WipedSlots&) = delete;
    WipedSlots& operator=(const WipedSlots&) = delete;

private:
    std::vector<Slot>& slots_;
    std::vector<std::uint8_t>& carry_;
};

// Pieces of a long unit as it is read: wiped however the read ends.
class WipedPieces {
public:
    ~WipedPieces() {
        for (auto& piece : pieces) {
            WipeAll(piece);
        }
    }
    std::vector<std::vector<std::uint8_t>> pieces;
    std::vector<std::size_t> lengths;
};

class Pipeline {
public:
    Pipeline(unsigned threads, std::size_t chunk, std::size_t extra, const CutChunkSteps& steps)
        : steps_(steps), chunk_(chunk), extra_(extra), helps_(Helps(steps)),
          slots_(ChunksInFlight(threads)), wipe_(slots_, carry_),
          pool_(threads > 1 ? threads - (helps_ ? 1 : 0) : 0) {
        // Each slot's buffer is made as its first chunk is read.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].chunk.slot = i;
        }
    }

    void Run() {
        bool more = true;
        while (more || inFlight_ > 0) {
            while (more && inFlight_ < slots_.size()) {
                Slot& slot = slots_[(oldest_ + inFlight_) % slots_.size()];
                more = Fill(slot);
                slot.done = pool_.Run([this, &slot] {
                    if (slot.readAt) {
                        ReadClaimed(slot.chunk, *slot.readAt);
                    }
                    steps_.transform(slot.chunk);
                });
                ++inFlight_;
            }
            WriteOldest(!more);
            more = more && !ended_;
        }
    }

private:
    // Whether the calling thread is one of the run's threads, transforming
    // chunks while it waits to write (HelpUntilDone), with a worker fewer:
    // where the workers read the chunks (claim) or find them in memory
    // (inPlace), so that its own part of a chunk is small; not where it
    // reads and cuts every byte itself (cut).
    static bool Helps(const CutChunkSteps& steps) {
        return (steps.claim || steps.inPlace) && !steps.cut;
    }

    // Reads the slot's chunk: what the chunk before carried or handed on,
    // then a read; with units, cut after the last whole one; with handOn,
    // what goes on to the next chunk taken. Says whether input may follow.
    bool Fill(Slot& slot) {
        Chunk& chunk = slot.chunk;
        chunk.ends = false;
        readHere_ = false;
        const std::size_t carried = carry_.size();
        // What is carried (cut) is less than one read, so there is room for
        // more; what is handed on comes on top of a whole read.
        const std::size_t room = steps_.cut ? chunk_ - carried : chunk_;
        std::optional<std::span<const std::uint8_t>> inPlace;
        if (steps_.inPlace) {
            inPlace = steps_.inPlace(room);
        }
        // Nothing is carried where the worker reads: no cut, no handOn.
        slot.readAt.reset();
        if (!inPlace && steps_.claim) {
            slot.readAt = steps_.claim(room);
        }
        if (slot.readAt) {
            // All of it read by the worker (ReadClaimed), into the place
            // read() would have used.
            chunk.length = room;
            chunk.handed = 0;
            chunk.last = false;
            return true;
        }
        Lengthen(chunk.bytes, carried + (inPlace ? 0 : room) + extra_);
        chunk.length = carried;
        chunk.handed = steps_.handOn ? carried : 0;
        if (carried > 0) {
            std::memcpy(chunk.bytes.data(), carry_.data(), carried);
            WipeAll(carry_);
            carry_.clear();
        }
        std::size_t n = 0;
        if (inPlace) {
            chunk.input = *inPlace;
            n = inPlace->size();
        } else {
            n = steps_.read(chunk.bytes.data() + carried, room);
            readHere_ = true;
            chunk.input = {chunk.bytes.data() + carried, n};
            chunk.length += n;
        }
        chunk.last = n < room;
        if (chunk.last) {
            return false;
        }
        if (steps_.handOn) {
            steps_.handOn(chunk, carry_);
            return true;
        }
        if (!steps_.cut) {
            return true;
        }
        const std::size_t end = steps_.cut(chunk.bytes.data() + chunk.length - n, n);
        if (end == 0) {
            return ReadLongUnit(slot);
        }
        Carry(chunk.bytes.data() + chunk.length - n + end, n - end);
        chunk.length -= n - end;
        return true;
    }

    // On the chunk's worker: its buffer made long enough here rather than
    // on the reading thread, so that a slot's first use, which touches a
    // megabyte of fresh memory (a page fault every 4 KiB), runs on every
    // worker side by side and not on the reading thread one slot after
    // another while the workers wait for their first chunks.
    void ReadClaimed(Chunk& chunk, std::uint64_t at) const {
        Lengthen(chunk.bytes, chunk.length + extra_);
        chunk.input = {chunk.bytes.data(), chunk.length};
        steps_.readAt(at, chunk.bytes.data(), chunk.length);
    }

    // A unit goes on past a whole read: reads on, a piece at a time, to
    // where one ends, then lays the chunk out in one buffer of its length.
    // Each byte is read and shown to cut once.
    bool ReadLongUnit(Slot& slot) {
        // One grown chunk in flight at a time.
        while (GrownInFlight()) {
            WriteOldest();
        }
        WipedPieces read;
        bool more = true;
        std::size_t total = slot.chunk.length;
        for (bool ended = false; !ended;) {
            auto& piece = read.pieces.emplace_back(chunk_);
            const std::size_t n = steps_.read(piece.data(), chunk_);
            std::size_t used = n;
            if (n < chunk_) {
                more = false;
                ended = true;
            } else if (const std::size_t end = steps_.cut(piece.data(), n); end > 0) {
                Carry(piece.data() + end, n - end);
                used = end;
                ended = true;
            }
            read.lengths.push_back(used);
            total += used;
        }
        Chunk& chunk = slot.chunk;
        std::vector<std::uint8_t> whole;
        whole.reserve(total + extra_);
        whole.insert(whole.end(), chunk.bytes.begin(),
                     chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.length));
        for (std::size_t i = 0; i < read.pieces.size(); ++i) {
            auto& piece = read.pieces[i];
            whole.insert(whole.end(), piece.begin(),
                         piece.begin() + static_cast<std::ptrdiff_t>(read.lengths[i]));
            // Let go as it goes, so that the unit is in memory about once.
            WipeAll(piece);
            std::vector<std::uint8_t>().swap(piece);
        }
        whole.resize(total + extra_);
        WipeAll(chunk.bytes);
        slot.spare.swap(chunk.bytes);
        chunk.bytes.swap(whole);
        chunk.length = total;
        chunk.last = !more;
        slot.grown = true;
        return more;
    }

    void Carry(const std::uint8_t* from, std::size_t n) { carry_.assign(from, from + n); }

    bool GrownInFlight() const {
        for (std::size_t i = 0; i < inFlight_; ++i) {
            if (slots_[(oldest_ + i) % slots_.size()].grown) {
                return true;
            }
        }
        return false;
    }

    // Until the slot's chunk is done, transforms here the chunks still
    // waiting for a worker. Sleeping instead until a worker woke it, once a
    // chunk, this thread took a processor from the workers each time. Not
    // while it reads the input itself (a pipe, the part of a file past its
    // size at the start), which it does next.
    void HelpUntilDone(Slot& slot) {
        if (!helps_ || readHere_) {
            return;
        }
        while (slot.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               pool_.RunWaiting()) {
        }
    }

    // Writes the oldest chunk in flight and frees its slot; once the input
    // has been read to its end (drained), the slot's memory goes too.
    void WriteOldest(bool drained = false) {
        Slot& slot = slots_[oldest_];
        if (ended_) {
            // Past the end the run reads to: neither its result nor its
            // failure counts.
            slot.done.wait();
        } else {
            HelpUntilDone(slot);
            slot.done.get();
            steps_.write(slot.chunk);
            ended_ = slot.chunk.ends;
        }
        if (slot.grown) {
            WipeAll(slot.chunk.bytes);
            slot.chunk.bytes.swap(slot.spare);
            std::vector<std::uint8_t>().swap(slot.spare);
            slot.grown = false;
        }
        if (drained) {
            // No chunk is read into the slot again: its memory is wiped and
            // let go now, while the last chunks are transformed, rather than
            // all of it after them (about 0.1 ms a megabyte).
            WipeAll(slot.chunk.bytes);
            std::vector<std::uint8_t>().swap(slot.chunk.bytes);
        }
        oldest_ = (oldest_ + 1) % slots_.size();
        --inFlight_;
    }

    const CutChunkSteps& steps_;
    std::size_t chunk_;
    std::size_t extra_;
    const bool helps_;
    bool readHere_ = false; // the last chunk was read on this thread
    std::vector<Slot> slots_;
    std::vector<std::uint8_t> carry_;
    WipedSlots wipe_;
    // Last, so it is gone (its workers joined) before the slots are wiped.
    WorkerPool pool_;
    std::size_t oldest_ = 0;
    std::size_t inFlight_ = 0;
    bool ended_ = false; // a chunk written ended what the run reads
};

} // namespace

void Lengthen(std::vector<std::uint8_t>& bytes, std::size_t n) {
    if (bytes.size() >= n) {
        return;
    }
    if (bytes.capacity() >= n) {
        bytes.resize(n);
        return;
    }
    std::vector<std::uint8_t> longer(n);
    if (!bytes.empty()) {
        std::memcpy(longer.data(), bytes.data(), bytes.size());
    }
    WipeAll(bytes);
    bytes.swap(longer);
}

std::size_t ChunksInFlight(unsigned threads) {
    return threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
}

void RunChunks(unsigned threads, std::size_t chunk, std::size_t extra, const ChunkSteps& steps) {
    const CutChunkSteps whole{
        .read = steps.read,
        .inPlace = nullptr,
        .claim = steps.claim,
        .readAt = steps.readAt,
        .cut = nullptr,
        .handOn = nullptr,
        .transform =
            [&steps](Chunk& c) {
                c.length = c.length == 0 ? 0 : steps.transform(c.bytes.data(), c.length);
            },
        .write = [&steps](const Chunk& c) { steps.write(c.bytes.data(), c.length, c.last); }};
    Pipeline(threads, chunk, extra, whole).Run();
}

void RunCutChunks(unsigned threads, std::size_t chunk, std::size_t extra,
                  const CutChunkSteps& steps) {
    Pipeline(threads, chunk, extra, steps).Run();
}

} // namespace velmorantix::cli
