// The one run-time choice between the module's code paths: every fast
// routine asks here which implementation to run.
//
// The choice is made on first use, not at load: the best implementation the
// processor and operating system support. Concurrent first calls may each
// work it out, and all get the same answer. Tests can force a path.
#pragma once

#include <array>
#include <string_view>

namespace velmorantix::dispatch {

enum class Implementation {
    Portable, // plain C++ on 64-bit words, always available
    Avx2,     // 256-bit vectors; x86-64 with AVX2 and OS support
};

inline constexpr std::array kAllImplementations = {Implementation::Portable, Implementation::Avx2};

std::string_view NameOf(Implementation implementation) noexcept;

// Whether this machine can run the implementation.
bool IsSupported(Implementation implementation) noexcept;

// The implementation to run now.
Implementation Selected() noexcept;

// For tests: run this implementation from now on (it must be supported), or
// go back to the automatic choice with ResetForTesting().
void ForceForTesting(Implementation implementation) noexcept;
void ResetForTesting() noexcept;

} // namespace velmorantix::dispatch
