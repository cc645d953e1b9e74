// The intrinsics an AVX-512 unit uses, by their usual names: the compiler's
// own, or SIMDe's portable ones in a build with VELMORANTIX_AVX512_EMULATED.
// Included before the unit's region, as the standard headers are.
//
// SIMDe 0.7.4 (Debian 12's) lacks a few of them; the emulated build gets
// them here, written plainly, so the kernels use one set of names:
//   - __mmask64, which SIMDe calls simde__mmask64 (both are 64-bit
//     integers);
//   - _mm512_maskz_loadu_epi8 and _mm512_mask_storeu_epi8, which read or
//     write only the bytes whose mask bit is set (a kernel relies on that
//     at the end of a buffer);
//   - _mm512_stream_si512, a plain aligned store there (the hint that the
//     line need not be kept has no portable form).
// And its native name for _mm512_madd_epi16 takes four arguments where the
// function takes two, so no call compiles; the name is defined again here
// as the function takes it.
//
// GCC 12's own AVX-512 intrinsics start many results from
// _mm512_undefined_epi32(), a value initialised with itself, and then warn,
// where such an intrinsic is inlined, that it is used uninitialised (GCC
// 13 quiets the warning in the header itself). The warning points into the
// header, so it is ignored for the header's lines alone.
#pragma once

#include "dispatch/avx512_target.hpp"

#if defined(VELMORANTIX_AVX512_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the intrinsics' own name
using __mmask64 = simde__mmask64;

namespace velmorantix::avx512_emulation {

inline simde__m512i MaskedLoadBytes(simde__mmask64 mask, const void* from) {
    std::uint8_t bytes[64] = {};
    for (std::size_t i = 0; i < 64; ++i) {
        if (((mask >> i) & 1) != 0) {
            bytes[i] = static_cast<const std::uint8_t*>(from)[i];
        }
    }
    return simde_mm512_loadu_si512(bytes);
}

inline void MaskedStoreBytes(void* to, simde__mmask64 mask, simde__m512i value) {
    std::uint8_t bytes[64];
    simde_mm512_storeu_si512(bytes, value);
    for (std::size_t i = 0; i < 64; ++i) {
        if (((mask >> i) & 1) != 0) {
            static_cast<std::uint8_t*>(to)[i] = bytes[i];
        }
    }
}

} // namespace velmorantix::avx512_emulation

#define _mm512_maskz_loadu_epi8(mask, from)                                                        \
    velmorantix::avx512_emulation::MaskedLoadBytes((mask), (from))
#define _mm512_mask_storeu_epi8(to, mask, value)                                                   \
    velmorantix::avx512_emulation::MaskedStoreBytes((to), (mask), (value))
#define _mm512_stream_si512(to, value) simde_mm512_store_si512((to), (value))
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16((a), (b))
#elif VELMORANTIX_HAVE_AVX512
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#endif
