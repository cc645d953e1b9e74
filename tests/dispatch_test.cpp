// The one choice of code path: it picks what this build contains and this
// machine runs, follows the platform's switch for masking CPU features, and
// never picks a path the build lacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "dispatch/implementation.hpp"

namespace velmorantix {
namespace {

using dispatch::Implementation;

// Asked of the processor here, independently of the chooser.
bool ProcessorAndOsRunAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx) ||
        (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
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

// Whether the test runs with AVX2 masked off by glibc's tunable.
bool Avx2MaskedByThePlatform() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::string(tunables).find("-AVX2") != std::string::npos;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { dispatch::ResetForTesting(); }
    void TearDown() override { dispatch::ResetForTesting(); }
};

TEST_F(Dispatch, SelectsTheBestPathTheBuildHasAndTheMachineRuns) {
    const bool avx2 = dispatch::IsBuilt(Implementation::Avx2) && ProcessorAndOsRunAvx2() &&
                      !Avx2MaskedByThePlatform();
    EXPECT_EQ(dispatch::Selected(), avx2 ? Implementation::Avx2 : Implementation::Portable)
        << "built: " << dispatch::IsBuilt(Implementation::Avx2)
        << ", processor: " << ProcessorAndOsRunAvx2() << ", masked: " << Avx2MaskedByThePlatform();
    EXPECT_EQ(dispatch::IsSupported(Implementation::Avx2), avx2);
    EXPECT_TRUE(dispatch::IsSupported(Implementation::Portable));
}

TEST_F(Dispatch, APathTheBuildLacksIsNeverSelected) {
    if (dispatch::IsBuilt(Implementation::Avx2)) {
        GTEST_SKIP() << "this build has every path (configure with -DVELMORANTIX_AVX2=OFF)";
    }
    EXPECT_FALSE(dispatch::IsSupported(Implementation::Avx2));
    EXPECT_EQ(dispatch::Selected(), Implementation::Portable);
    dispatch::ForceForTesting(Implementation::Avx2);
    EXPECT_EQ(dispatch::Selected(), Implementation::Portable);
}

TEST_F(Dispatch, TheTestHookForcesASupportedPath) {
    for (const Implementation implementation : dispatch::kAllImplementations) {
        dispatch::ForceForTesting(implementation);
        EXPECT_EQ(dispatch::Selected(), dispatch::IsSupported(implementation)
                                            ? implementation
                                            : Implementation::Portable);
    }
}

} // namespace
} // namespace velmorantix
