#include "dispatch/cpu_features.hpp"

#include <cstddef> // defines __GLIBC__ on glibc

#if defined(__x86_64__) || defined(__i386__)
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The header spells its result type _Bool, which clang's C++ does not know.
#if defined(__clang__)
#define _Bool bool // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define VELMORANTIX_GLIBC_CPU_FEATURES 1
#else
#include <cpuid.h>
#endif
#endif

namespace velmorantix::dispatch {

bool CpuSupportsAvx2() noexcept {
#if defined(VELMORANTIX_GLIBC_CPU_FEATURES)
    // "Active" already includes the OS check and any feature the user
    // masked off.
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx) {
        return false;
    }
    // XCR0 bits 1 and 2: the OS saves XMM and YMM state.
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6) != 0x6) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

} // namespace velmorantix::dispatch
