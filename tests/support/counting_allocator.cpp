// Replaces the program's global operator new and delete. The module is
// loaded into this host and resolves its allocation functions to these.

#include "support/counting_allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velmorantix::testing::allocator {
namespace {

// Allocations still to succeed before one fails; negative means disarmed.
std::atomic<long> countdown{-1};
std::atomic<bool> failed{false};

constexpr std::size_t kMaxTracked = 4096;
std::atomic<bool> tracking{false};
// A fixed array, because recording a block must not itself allocate and re-enter operator new.
void* tracked[kMaxTracked];

// Non-null switches the search on. Only the pointer is kept, so the pattern must outlive the
// watch.
const std::uint8_t* watchPattern = nullptr;
std::size_t watchLength = 0;
std::size_t watchHits = 0;
std::size_t watchFreed = 0;

// Each call takes one step off an armed countdown; a lost exchange reloads current and retries.
// With a skip of 2, the values 2 and 1 succeed, then 0 fails and leaves -1, so one arming fails
// one allocation.
bool ShouldFail() {
    long current = countdown.load();
    while (current >= 0) {
        if (countdown.compare_exchange_weak(current, current - 1)) {
            if (current == 0) {
                failed = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

void Track(void* p) {
    if (!tracking) {
        return;
    }
    for (auto& slot : tracked) {
        if (slot == nullptr) {
            slot = p;
            return;
        }
    }
    std::abort(); // more live blocks than a test of this module should make
}

// Blocks allocated while tracking was off have no slot and are passed over.
void Untrack(void* p) {
    for (auto& slot : tracked) {
        if (slot == p) {
            slot = nullptr;
            return;
        }
    }
}

void* Allocate(std::size_t n) noexcept {
    if (ShouldFail()) {
        return nullptr;
    }
    // operator new must return a non-null pointer even for zero bytes, so at least one is
    // requested.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) {
        Track(p);
    }
    return p;
}

void Free(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    Untrack(p);
    if (watchPattern != nullptr) {
        ++watchFreed;
        // Searched before the release, while the bytes may still be read. The usable size can
        // exceed the requested one; the break makes watchHits count blocks, not matches.
        const std::size_t size = malloc_usable_size(p);
        const auto* bytes = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i + watchLength <= size; ++i) {
            if (std::memcmp(bytes + i, watchPattern, watchLength) == 0) {
                ++watchHits;
                break;
            }
        }
    }
    std::free(p);
}

} // namespace

void FailAfter(long skip) {
    failed = false;
    countdown = skip;
}

bool FailureHappened() {
    countdown = -1;
    return failed.exchange(false);
}

void StartTracking() {
    for (auto& slot : tracked) {
        slot = nullptr;
    }
    tracking = true;
}

std::size_t StopTracking() {
    tracking = false;
    std::size_t live = 0;
    for (auto& slot : tracked) {
        live += slot != nullptr;
        slot = nullptr;
    }
    return live;
}

void WatchFreedBlocksFor(const std::uint8_t* pattern, std::size_t n) {
    watchHits = 0;
    watchFreed = 0;
    watchLength = n;
    watchPattern = pattern;
}

std::size_t StopWatching() {
    watchPattern = nullptr;
    return watchHits;
}

// Still readable after StopWatching, until the next watch begins. A zero here means that zero hits
// prove nothing.
std::size_t FreedWhileWatching() {
    return watchFreed;
}

} // namespace velmorantix::testing::allocator

namespace alloc = velmorantix::testing::allocator;

// A forced or real failure arrives as null and becomes bad_alloc here; the nothrow forms pass the
// null on.
void* operator new(std::size_t n) {
    void* p = alloc::Allocate(n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return alloc::Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return alloc::Allocate(n);
}
void operator delete(void* p) noexcept {
    alloc::Free(p);
}
void operator delete[](void* p) noexcept {
    alloc::Free(p);
}
// The size is not needed: each delete form ends in Free, matching the malloc behind the new forms.
void operator delete(void* p, std::size_t) noexcept {
    alloc::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    alloc::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    alloc::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    alloc::Free(p);
}
