// The codec's code paths as rows of one table: each path's kernels and the
// least input each is worth calling on (below it the portable kernel runs),
// so that the encoder and the decoder only ask which row the chosen path
// has.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/base64_kernels.hpp"
#include "dispatch/implementation.hpp"
#include "dispatch/path_rows.hpp"

namespace velmorantix::base64 {

using EncodeKernel = std::size_t (*)(const std::uint8_t* in, std::size_t n, char* out) noexcept;
using DecodeKernel = std::size_t (*)(const char* in, std::size_t n, std::uint8_t* out) noexcept;

struct Kernels {
    dispatch::Implementation implementation;
    std::size_t encodeMinBytes;
    EncodeKernel encode;
    std::size_t decodeMinChars;
    DecodeKernel decode;
};

// One row for each path the build has; the portable one, the fallback,
// last.
inline constexpr std::array kKernels = {
#if VELMORANTIX_HAVE_AVX512
    Kernels{dispatch::Implementation::Avx512, kAvx512EncodeMinBytes, avx512::EncodeGroups,
            kAvx512DecodeMinChars, avx512::DecodeCleanGroups},
#endif
#if VELMORANTIX_HAVE_AVX2
    Kernels{dispatch::Implementation::Avx2, kAvx2EncodeMinBytes, avx2::EncodeGroups,
            kAvx2DecodeMinChars, avx2::DecodeCleanGroups},
#endif
    Kernels{dispatch::Implementation::Portable, 0, portable::EncodeGroups, 0,
            portable::DecodeCleanGroups},
};

static_assert(kKernels.back().implementation == dispatch::Implementation::Portable);

static_assert(dispatch::CoversEveryBuiltPath(kKernels), "a row for every path the build has");

inline constexpr auto kKernelsByImplementation = dispatch::RowsByImplementation(kKernels);

inline const Kernels& KernelsOf(dispatch::Implementation implementation) noexcept {
    return kKernelsByImplementation[static_cast<std::size_t>(implementation)];
}

// The least input any other path's kernel takes: below it the portable
// kernel runs whichever path is chosen, so a short input need not ask.
template <std::size_t Kernels::*Least> constexpr std::size_t LeastOfTheOthers() {
    std::size_t least = ~std::size_t{0};
    for (const Kernels& kernels : kKernels) {
        if (kernels.implementation != dispatch::Implementation::Portable) {
            least = std::min(least, kernels.*Least);
        }
    }
    return least;
}

// Runs the kernel (&Kernels::encode or &Kernels::decode) for an input of n
// (bytes or characters): the chosen path's where n reaches its least input
// (Least), else the portable one, which an input below every other path's
// least gets without asking which path is chosen (the portable kernel then
// called directly). The encoder's and the decoder's one dispatch site.
template <auto Kernel, std::size_t Kernels::*Least, typename In, typename Out>
std::size_t RunKernel(const In* in, std::size_t n, Out* out) noexcept {
    constexpr std::size_t kLeast = LeastOfTheOthers<Least>();
    if (n >= kLeast) {
        const Kernels& kernels = KernelsOf(dispatch::Selected());
        if (n >= kernels.*Least) {
            return (kernels.*Kernel)(in, n, out);
        }
    }
    constexpr auto kPortable = kKernels.back().*Kernel;
    return kPortable(in, n, out);
}

} // namespace velmorantix::base64
