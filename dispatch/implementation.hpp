// The one run-time choice between the module's code paths: every fast
// routine asks here which implementation to run.
//
// The choice is made on first use, not at load: the best implementation
// that this build contains and that the processor and operating system
// support. Concurrent first calls may each work it out, and all get the
// same answer. Tests inside the project can force a path; through the
// shipped module, the platform's own switch steers it (see
// cpu_features.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dispatch/avx2_target.hpp"
#include "dispatch/avx512_target.hpp"

namespace velmorantix::dispatch {

enum class Implementation {
    Portable, // plain C++ on 64-bit words, always there
    Avx2,     // 256-bit vectors; x86 with AVX2 and OS support
    Avx512,   // 512-bit vectors with the subsets of cpu_features.hpp; x86 with OS support
};

// In the order of their values, 0 up, so a table can be indexed by them.
inline constexpr std::array kAllImplementations = {Implementation::Portable, Implementation::Avx2,
                                                   Implementation::Avx512};
static_assert([] {
    for (std::size_t i = 0; i < kAllImplementations.size(); ++i) {
        if (static_cast<std::size_t>(kAllImplementations.at(i)) != i) {
            return false;
        }
    }
    return true;
}());

std::string_view NameOf(Implementation implementation) noexcept;

// Whether this build contains the implementation's code. Decided at compile
// time; a path that is not built is never selected.
constexpr bool IsBuilt(Implementation implementation) noexcept {
    return implementation == Implementation::Portable ||
           (implementation == Implementation::Avx2 && VELMORANTIX_HAVE_AVX2 != 0) ||
           (implementation == Implementation::Avx512 && VELMORANTIX_HAVE_AVX512 != 0);
}

// Whether this build contains the implementation and this machine runs it.
bool IsSupported(Implementation implementation) noexcept;

// The implementation to run now.
Implementation Selected() noexcept;

// For tests: run this implementation from now on (the portable one if the
// implementation is not supported), or go back to the automatic choice
// with ResetForTesting().
void ForceForTesting(Implementation implementation) noexcept;
void ResetForTesting() noexcept;

} // namespace velmorantix::dispatch
