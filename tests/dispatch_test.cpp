// The one choice of code path: it picks what this build contains and this
// machine runs, follows the platform's switch for masking CPU features, and
// never picks a path the build lacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "dispatch/implementation.hpp"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VELMORANTIX_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define VELMORANTIX_UNDER_VALGRIND() false
#endif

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
// Whether the kernel lists every one of the flags among the processor's; it
// drops a flag when it does not save the registers. Empty when unreadable.
std::optional<bool> KernelLists(std::initializer_list<std::string_view> wanted) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string, std::less<>> flags;
        std::string flag;
        while (words >> flag) {
            flags.insert(flag);
        }
        return std::all_of(wanted.begin(), wanted.end(),
                           [&flags](std::string_view w) { return flags.contains(w); });
    }
    return std::nullopt;
}
#endif

// The compiler's verdict on every AVX-512 subset the path needs.
bool CompilerSaysAvx512Runs() {
#if defined(VELMORANTIX_TEST_X86) && (defined(__GNUC__) || defined(__clang__))
    return CompilerSaysAvx2Runs() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("gfni") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// Whether GLIBC_TUNABLES masks a feature off, which glibc's verdict
// honours: name=value pairs split by ':', the glibc.cpu.hwcaps value a list
// split by ',' where "-AVX2" masks that feature. Only glibc reads the switch.
bool MaskedByThePlatform([[maybe_unused]] std::string_view feature) {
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
            const std::string_view item = list.substr(0, comma);
            if (item.starts_with('-') && item.substr(1) == feature) {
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
    const bool avx2Runs = CompilerSaysAvx2Runs() && !MaskedByThePlatform("AVX2");
    const bool avx2 = dispatch::IsBuilt(Implementation::Avx2) && avx2Runs;
#if defined(VELMORANTIX_AVX512_EMULATED)
    // Emulated kernels run wherever the AVX2 ones do.
    const bool avx512Runs = avx2Runs || !dispatch::IsBuilt(Implementation::Avx2);
#else
    const bool avx512Runs = avx2Runs && CompilerSaysAvx512Runs() && !MaskedByThePlatform("AVX512F");
#endif
    const bool avx512 = dispatch::IsBuilt(Implementation::Avx512) && avx512Runs;
    const Implementation best = avx512 ? Implementation::Avx512
                                : avx2 ? Implementation::Avx2
                                       : Implementation::Portable;
    EXPECT_EQ(dispatch::Selected(), best)
        << "built: " << dispatch::IsBuilt(Implementation::Avx2) << "/"
        << dispatch::IsBuilt(Implementation::Avx512) << ", processor: " << CompilerSaysAvx2Runs()
        << "/" << CompilerSaysAvx512Runs() << ", masked: " << MaskedByThePlatform("AVX2") << "/"
        << MaskedByThePlatform("AVX512F");
    EXPECT_EQ(dispatch::IsSupported(Implementation::Avx2), avx2);
    EXPECT_EQ(dispatch::IsSupported(Implementation::Avx512), avx512);
    EXPECT_TRUE(dispatch::IsSupported(Implementation::Portable));
}

// The compiler's verdict, the oracle above, checked against the kernel's.
TEST(DispatchOracle, TheCompilerAndTheKernelAgreeOnAvx2AndAvx512) {
#if defined(VELMORANTIX_TEST_X86) && defined(__linux__)
    const std::optional<bool> avx2 = KernelLists({"avx2"});
    if (!avx2) {
        GTEST_SKIP() << "/proc/cpuinfo has no flags line here";
    }
    EXPECT_EQ(CompilerSaysAvx2Runs(), *avx2);
#if defined(VELMORANTIX_TEST_UNDER_EMULATOR)
    // qemu-user hands the program the host's /proc/cpuinfo but a processor
    // of its own, which has no AVX-512.
    GTEST_SKIP() << "under an emulator, the kernel's flags are the host's processor's";
#else
    // So does valgrind, whose processor has no AVX-512 either.
    if (VELMORANTIX_UNDER_VALGRIND()) {
        GTEST_SKIP() << "under valgrind, the kernel's flags are the host's processor's";
    }
    EXPECT_EQ(CompilerSaysAvx512Runs(),
              KernelLists({"avx2", "bmi2", "avx512f", "avx512bw", "avx512vl", "avx512vbmi",
                           "avx512_vbmi2", "avx512_bitalg", "gfni"}));
#endif
#else
    GTEST_SKIP() << "the kernel's view is read from Linux's /proc/cpuinfo on x86";
#endif
}

TEST_F(Dispatch, APathTheBuildLacksIsNeverSelected) {
    bool lacksOne = false;
    for (const Implementation implementation : dispatch::kAllImplementations) {
        if (dispatch::IsBuilt(implementation)) {
            continue;
        }
        lacksOne = true;
        EXPECT_FALSE(dispatch::IsSupported(implementation));
        EXPECT_NE(dispatch::Selected(), implementation);
        dispatch::ForceForTesting(implementation);
        EXPECT_EQ(dispatch::Selected(), Implementation::Portable);
        dispatch::ResetForTesting();
    }
    if (!lacksOne) {
        GTEST_SKIP() << "this build has every path (configure with -DVELMORANTIX_AVX512=OFF "
                        "or -DVELMORANTIX_AVX2=OFF)";
    }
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
