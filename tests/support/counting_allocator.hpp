// Control of the test host's replaced global allocation functions (defined
// in counting_allocator.cpp): fail the n-th allocation from now, track which
// blocks are still live, and look into blocks as they are freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::testing::allocator {

// The allocation after `skip` more succeed fails (bad_alloc, or null for the
// nothrow forms). Negative: no failure.
void FailAfter(long skip);
// True once the armed failure has happened; disarms.
bool FailureHappened();

// Starts recording every block allocated from now on until it is freed.
void StartTracking();
// Stops recording; returns how many recorded blocks are still live.
std::size_t StopTracking();

// While set, every freed block is searched for these bytes.
void WatchFreedBlocksFor(const std::uint8_t* pattern, std::size_t n);
// How many freed blocks held the pattern since it was set; clears the watch.
std::size_t StopWatching();
// How many blocks were freed while watching.
std::size_t FreedWhileWatching();

} // namespace velmorantix::testing::allocator
