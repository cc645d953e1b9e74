// Compiling AVX-512 code without a per-file flag, as avx2_target.hpp does
// for AVX2: the code between VELMORANTIX_AVX512_BEGIN and
// VELMORANTIX_AVX512_END is compiled for the AVX-512 subsets the kernels use
// (F, BW, VL, VBMI, VBMI2, BITALG, GFNI, with AVX2 and BMI2), the rest of
// the file for the build's baseline. The same rules hold: standard headers
// before the region, only internal linkage inside it, entry points after it.
//
// VELMORANTIX_HAVE_AVX512 is 1 where the AVX2 paths are built (the AVX-512
// row may fall back on their kernels) and the build did not opt out with
// VELMORANTIX_DISABLE_AVX512.
//
// VELMORANTIX_AVX512_EMULATED builds the same kernel sources against SIMDe,
// which implements the intrinsics in portable code: the row is then built
// and selected on any machine, so a machine without AVX-512 still proves its
// kernels exact. Such a build is for tests only, never shipped.
#pragma once

#include "dispatch/avx2_target.hpp"

#if defined(VELMORANTIX_AVX512_EMULATED)
#define VELMORANTIX_HAVE_AVX512 1
#define VELMORANTIX_AVX512_BEGIN
#define VELMORANTIX_AVX512_END
#elif VELMORANTIX_HAVE_AVX2 && !defined(VELMORANTIX_DISABLE_AVX512)
#define VELMORANTIX_HAVE_AVX512 1
// Each _Pragma takes one string literal, which may not be split.
// clang-format off
#if defined(__clang__)
#define VELMORANTIX_AVX512_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,gfni\"))), apply_to = function)")
#define VELMORANTIX_AVX512_END _Pragma("clang attribute pop")
#else
#define VELMORANTIX_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,gfni\")")
#define VELMORANTIX_AVX512_END _Pragma("GCC pop_options")
#endif
// clang-format on
#else
#define VELMORANTIX_HAVE_AVX512 0
#endif
