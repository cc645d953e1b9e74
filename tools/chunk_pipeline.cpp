/*
 * Moves a stream through a ring of reusable buffers. The calling thread fills free slots and
 * queues their transforms, then waits for the oldest slot and writes it, so output keeps input
 * order whichever worker finishes first.
 */
#include "tools/chunk_pipeline.hpp"

#include <future>
#include <vector>

#include "tools/worker_pool.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

struct Slot {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
    bool last = false;
    std::future<void> done;
};

// Wipes every slot when the run ends, however it ends: they held plaintext.
class WipedSlots {
public:
    explicit WipedSlots(std::vector<Slot>& slots) : slots_(slots) {}
    ~WipedSlots() {
        for (auto& slot : slots_) {
            host::Wipe(slot.bytes.data(), slot.bytes.size());
        }
    }
    WipedSlots(const WipedSlots&) = delete;
    WipedSlots& operator=(const WipedSlots&) = delete;

private:
    std::vector<Slot>& slots_;
};

} // namespace

void RunChunks(unsigned threads, std::size_t chunk, std::size_t extra, const ChunkSteps& steps) {
    const bool parallel = threads > 1;
    std::vector<Slot> slots(parallel ? 2 * static_cast<std::size_t>(threads) : 1);
    for (auto& slot : slots) {
        slot.bytes.resize(chunk + extra);
    }
    // Declared before the pool, so the wipe runs only after the workers have stopped.
    const WipedSlots wipe(slots);
    // Declared after the slots, so it is gone (its workers joined) before
    // they are.
    WorkerPool pool(parallel ? threads : 0);

    std::size_t oldest = 0;
    std::size_t inFlight = 0;
    bool more = true;
    while (more || inFlight > 0) {
        while (more && inFlight < slots.size()) {
            // With 4 slots, oldest 3 and inFlight 2, this is slot 1.
            Slot& slot = slots[(oldest + inFlight) % slots.size()];
            const std::size_t n = steps.read(slot.bytes.data(), chunk);
            // Input of exactly two chunks takes a third read of 0 bytes, which makes an empty last
            // slot.
            more = n == chunk;
            slot.last = !more;
            slot.done = pool.Run([&slot, n, &steps] {
                slot.length = n == 0 ? 0 : steps.transform(slot.bytes.data(), n);
            });
            ++inFlight;
        }
        Slot& slot = slots[oldest];
        // Rethrows what the transform threw, before anything of this slot is written.
        slot.done.get();
        steps.write(slot.bytes.data(), slot.length, slot.last);
        oldest = (oldest + 1) % slots.size();
        --inFlight;
    }
}

} // namespace velmorantix::cli
