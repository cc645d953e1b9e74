#include "dispatch/implementation.hpp"

#include <atomic>

#include "dispatch/cpu_features.hpp"

namespace velmorantix::dispatch {

namespace {

constexpr int kUnknown = -1;

// The chosen implementation as an int, or kUnknown before the first use.
std::atomic<int> selected{kUnknown};

Implementation Best() noexcept {
    return IsSupported(Implementation::Avx2) ? Implementation::Avx2 : Implementation::Portable;
}

} // namespace

std::string_view NameOf(Implementation implementation) noexcept {
    switch (implementation) {
    case Implementation::Portable:
        return "portable";
    case Implementation::Avx2:
        return "avx2";
    }
    return "unknown";
}

bool IsSupported(Implementation implementation) noexcept {
    if (!IsBuilt(implementation)) {
        return false;
    }
    switch (implementation) {
    case Implementation::Portable:
        return true;
    case Implementation::Avx2:
        return CpuSupportsAvx2();
    }
    return false;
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
