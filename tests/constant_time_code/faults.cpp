// Functions the object-code check (tests/check_branch_free.cmake) must
// refuse, and one it must pass: each test of the check that uses it names
// one function, and the faulty ones are expected to fail.

#include <immintrin.h>

#include <cstdint>

namespace {

alignas(64) const std::uint8_t kTable[256 * 64] = {1};

} // namespace

#pragma GCC push_options
#pragma GCC target("avx512f")

// A table read in memory with an index taken from the data.
[[gnu::used, gnu::noinline]] void SecretIndex(__m512i* words) {
    const auto low =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(words[0])));
    words[1] = _mm512_xor_si512(words[1], _mm512_load_si512(kTable + 64 * (low & 255)));
    words[2] = _mm512_ternarylogic_epi64(words[1], words[2], words[3], 0x96);
}

// A branch on the data.
[[gnu::used, gnu::noinline]] void SecretBranch(__m512i* words) {
    if (_mm512_test_epi64_mask(words[0], words[0]) != 0) {
        words[1] = words[2];
    }
}

// Key words chosen by indices from the memory `plan` points to (the third
// argument): fine where that memory is public, a fault where it is not.
[[gnu::used, gnu::noinline]] void IndexFromPlan(__m512i* words, const std::uint64_t* keys,
                                                const std::uint8_t* plan) {
#pragma GCC unroll 40
    for (int i = 0; i < 40; ++i) {
        words[i] =
            _mm512_xor_si512(words[i], _mm512_set1_epi64(static_cast<long long>(keys[plan[i]])));
    }
}

#pragma GCC pop_options
