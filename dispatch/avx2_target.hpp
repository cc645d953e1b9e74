// Compiling AVX2 code without a per-file flag: the code between
// VELMORANTIX_AVX2_BEGIN and VELMORANTIX_AVX2_END is compiled for AVX2
// through the compiler's target attribute, the rest of the file (and every
// header included before the region) for the build's baseline.
//
// Whether the AVX2 paths exist is decided here, from what the compiler
// targets, and nowhere else: VELMORANTIX_HAVE_AVX2 is 1 when the compiler
// is GCC or clang for x86 and the build did not opt out with
// VELMORANTIX_DISABLE_AVX2. The AVX2 units compile their code under this
// macro and the chooser consults the same macro, so a path that was not
// built can never be selected.
//
// A file with a region includes every standard header it needs before
// VELMORANTIX_AVX2_BEGIN, so no inline function of the standard library is
// compiled for AVX2 there. Inside the region stand only functions with
// internal linkage, templates used with the unit's own types, and constant
// data; a unit's entry points are defined after VELMORANTIX_AVX2_END and
// call into the region. So no AVX2 code can stand in, through a shared
// inline symbol, for a function that portable code calls.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) &&     \
    !defined(VELMORANTIX_DISABLE_AVX2)
#define VELMORANTIX_HAVE_AVX2 1
#else
#define VELMORANTIX_HAVE_AVX2 0
#endif

#if VELMORANTIX_HAVE_AVX2
#if defined(__clang__)
#define VELMORANTIX_AVX2_BEGIN                                                                     \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VELMORANTIX_AVX2_END _Pragma("clang attribute pop")
#else
#define VELMORANTIX_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VELMORANTIX_AVX2_END _Pragma("GCC pop_options")
#endif
#endif
