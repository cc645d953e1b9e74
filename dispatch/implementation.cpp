#include "dispatch/implementation.hpp"

#include <array>
#include <atomic>

#include "dispatch/cpu_features.hpp"

namespace velmorantix::dispatch {

namespace {

constexpr int kUnknown = -1;

// The chosen implementation as an int, or kUnknown before the first use.
std::atomic<int> selected{kUnknown};

bool Always() noexcept {
    return true;
}

// A path's name and whether this machine runs it.
struct Path {
    Implementation implementation;
    std::string_view name;
    bool (*machineRuns)() noexcept;
};

// Every path, the best first: the chooser takes the first the build has
// and the machine runs. The portable one, last, always qualifies.
constexpr std::array kPaths = {
    Path{Implementation::Avx512, "avx512", CpuSupportsAvx512},
    Path{Implementation::Avx2, "avx2", CpuSupportsAvx2},
    Path{Implementation::Portable, "portable", Always},
};

static_assert(kPaths.size() == kAllImplementations.size(), "a row for every path");
static_assert(kPaths.back().implementation == Implementation::Portable);

const Path* RowOf(Implementation implementation) noexcept {
    for (const Path& path : kPaths) {
        if (path.implementation == implementation) {
            return &path;
        }
    }
    return nullptr;
}

Implementation Best() noexcept {
    for (const Path& path : kPaths) {
        if (IsBuilt(path.implementation) && path.machineRuns()) {
            return path.implementation;
        }
    }
    return Implementation::Portable;
}

} // namespace

std::string_view NameOf(Implementation implementation) noexcept {
    const Path* path = RowOf(implementation);
    return path != nullptr ? path->name : "unknown";
}

bool IsSupported(Implementation implementation) noexcept {
    const Path* path = RowOf(implementation);
    return IsBuilt(implementation) && path != nullptr && path->machineRuns();
}

Implementation Selected() noexcept {
    int current = selected.load(std::memory_order_relaxed);
    if (current == kUnknown) {
        // Racing first calls store the same value.
        current = static_cast<int>(Best());
        selected.store(current, std::memory_order_relaxed);
    }
    return static_cast<Implementation>(current);
}

void ForceForTesting(Implementation implementation) noexcept {
    selected.store(
        static_cast<int>(IsSupported(implementation) ? implementation : Implementation::Portable),
        std::memory_order_relaxed);
}

void ResetForTesting() noexcept {
    selected.store(kUnknown, std::memory_order_relaxed);
}

} // namespace velmorantix::dispatch
