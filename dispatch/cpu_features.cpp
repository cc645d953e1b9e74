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

#if !defined(VELMORANTIX_GLIBC_CPU_FEATURES) && (defined(__x86_64__) || defined(__i386__))
namespace {

// XCR0, the state the operating system saves, or 0 when the processor
// cannot tell (no OSXSAVE).
unsigned long long SavedState() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_AVX) == 0) {
        return 0;
    }
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}

// Bits 1 and 2: XMM and YMM; 5 to 7: the opmask registers and both halves
// of the ZMM state.
constexpr unsigned long long kYmmState = 0x6;
constexpr unsigned long long kZmmState = 0xE6;

} // namespace
#endif

bool CpuSupportsAvx2() noexcept {
#if defined(VELMORANTIX_GLIBC_CPU_FEATURES)
    // "Active" already includes the OS check and any feature the user
    // masked off.
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
    if (__get_cpuid_max(0, nullptr) < 7 || (SavedState() & kYmmState) != kYmmState) {
        return false;
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

bool CpuSupportsAvx512() noexcept {
#if defined(VELMORANTIX_AVX512_EMULATED)
#if defined(__x86_64__) || defined(__i386__)
    // The row may hand small pieces to the AVX2 kernels.
    return CpuSupportsAvx2();
#else
    return true;
#endif
#elif defined(VELMORANTIX_GLIBC_CPU_FEATURES)
    return CpuSupportsAvx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
           CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
           CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(AVX512_BITALG) &&
           CPU_FEATURE_ACTIVE(GFNI) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__) || defined(__i386__)
    if (!CpuSupportsAvx2() || (SavedState() & kZmmState) != kZmmState) {
        return false;
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // Leaf 7: EBX bits 16 (F), 30 (BW), 31 (VL), 8 (BMI2); ECX bits 1
    // (VBMI), 6 (VBMI2), 8 (GFNI), 12 (BITALG).
    constexpr unsigned kEbx = (1U << 16) | (1U << 30) | (1U << 31) | (1U << 8);
    constexpr unsigned kEcx = (1U << 1) | (1U << 6) | (1U << 8) | (1U << 12);
    return (ebx & kEbx) == kEbx && (ecx & kEcx) == kEcx;
#else
    return false;
#endif
}

} // namespace velmorantix::dispatch
