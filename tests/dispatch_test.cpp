// The one choice of code path: it picks what this build contains and this
// machine runs, follows the platform's switch for masking CPU features, and
// never picks a path the build lacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "dispatch/implementation.hpp"

namespace velmorantix {
namespace {

using dispatch::Implementation;

#if defined(__x86_64__) || defined(__i386__)
#define VELMORANTIX_TEST_X86 1
#endif

// The oracles below reach the answer by other roads than the chooser does:
// the compiler's runtime runs its own cpuid and xgetbv, the kernel lists
// what it enabled, and the platform's switch is read from the environment
// as glibc reads it. A fault shared with the chooser's code cannot hide in
// all three.

// The compiler's own verdict on processor and OS, blind to glibc's switch.
bool CompilerSaysAvx2Runs() {
#if defined(VELMORANTIX_TEST_X86) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

#if defined(VELMORANTIX_TEST_X86) && defined(__linux__)
// Whether the kernel lists avx2 among the processor's flags; it drops the
// flag when it does not save the YMM registers. Empty when unreadable.
std::optional<bool> KernelListsAvx2() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string flag;
        while (words >> flag) {
            if (flag == "avx2") {
                return true;
            }
        }
        return false;
    }
    return std::nullopt;
}
#endif

// Whether GLIBC_TUNABLES masks AVX2 off, which glibc's verdict honours:
// name=value pairs split by ':', the glibc.cpu.hwcaps value a list split by
// ',' where "-AVX2" masks the feature. Only glibc reads the switch.
bool Avx2MaskedByThePlatform() {
#if defined(__GLIBC__)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables == nullptr) {
        return false;
    }
    constexpr std::string_view kHwcaps = "glibc.cpu.hwcaps=";
    std::string_view rest = tunables;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view pair = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!pair.starts_with(kHwcaps)) {
            continue;
        }
        std::string_view list = pair.substr(kHwcaps.size());
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            if (list.substr(0, comma) == "-AVX2") {
                return true;
            }
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    return false;
#else
    return false;
#endif
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { dispatch::ResetForTesting(); }
    void TearDown() override { dispatch::ResetForTesting(); }
};

TEST_F(Dispatch, SelectsTheBestPathTheBuildHasAndTheMachineRuns) {
    const bool avx2 = dispatch::IsBuilt(Implementation::Avx2) && CompilerSaysAvx2Runs() &&
                      !Avx2MaskedByThePlatform();
    EXPECT_EQ(dispatch::Selected(), avx2 ? Implementation::Avx2 : Implementation::Portable)
        << "built: " << dispatch::IsBuilt(Implementation::Avx2)
        << ", processor: " << CompilerSaysAvx2Runs() << ", masked: " << Avx2MaskedByThePlatform();
    EXPECT_EQ(dispatch::IsSupported(Implementation::Avx2), avx2);
    EXPECT_TRUE(dispatch::IsSupported(Implementation::Portable));
}

// The compiler's verdict, the oracle above, checked against the kernel's.
TEST(DispatchOracle, TheCompilerAndTheKernelAgreeOnAvx2) {
#if defined(VELMORANTIX_TEST_X86) && defined(__linux__)
    const std::optional<bool> kernel = KernelListsAvx2();
    if (!kernel) {
        GTEST_SKIP() << "/proc/cpuinfo has no flags line here";
    }
    EXPECT_EQ(CompilerSaysAvx2Runs(), *kernel);
#else
    GTEST_SKIP() << "the kernel's view is read from Linux's /proc/cpuinfo on x86";
#endif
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
