// The intrinsics an AVX-512 unit uses, by their usual names: the compiler's
// own, or SIMDe's portable ones in a build with VELMORANTIX_AVX512_EMULATED.
// Included before the unit's region, as the standard headers are.
#pragma once

#include "dispatch/avx512_target.hpp"

#if defined(VELMORANTIX_AVX512_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/gfni.h>
#elif VELMORANTIX_HAVE_AVX512
#include <immintrin.h>
#endif
