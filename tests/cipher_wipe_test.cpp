// A cipher context leaves no key bit or block bit behind: every byte of it
// is zero once it is destroyed, whichever path the call took. Runs in
// optimised builds too, where a plain memset before the end of an object's
// life would be removed as a dead store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cipher/des_cipher.hpp"
#include "support/implementation_test.hpp"

namespace velmorantix {
namespace {

bool AllZero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

class CipherWipe : public testing::ImplementationTest {};

TEST_P(CipherWipe, DestroyedContextHoldsNoKeyOrBlockMaterial) {
    const std::uint8_t key[16] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // One block, a few, a dozen and sixteen (the compact forms), one batch,
    // batches with a batch remainder and with a compact one.
    for (const std::int32_t length : {8, 24, 8 * 12, 8 * 16, 400, 8 * 300, 8 * 268}) {
        for (const std::int32_t keyLength : {8, 16}) {
            for (const bool encrypt : {true, false}) {
                SCOPED_TRACE(::testing::Message() << length << " bytes, key " << keyLength
                                                  << (encrypt ? ", encrypt" : ", decrypt"));
                std::vector<std::uint8_t> data(static_cast<std::size_t>(length), 0x5A);
                // Zero first, so that whatever is not zero afterwards was left
                // by the call. The barrier keeps the compiler from dropping
                // the zeros as stores to an object not yet constructed.
                alignas(CDesCipher) unsigned char storage[sizeof(CDesCipher)];
                std::memset(storage, 0, sizeof storage);
                asm volatile("" : : "r"(storage) : "memory");
                auto* cipher = new (storage) CDesCipher;
                const std::int32_t r = encrypt ? cipher->EncryptPadded(data.data(), length - 3,
                                                                       data.data(), key, keyLength)
                                               : cipher->DecryptBuffer(data.data(), length,
                                                                       data.data(), key, keyLength);
                ASSERT_EQ(r, 0);
                ASSERT_FALSE(AllZero(storage, sizeof storage)) << "the context held key material";
                cipher->~CDesCipher();
                const auto* left = std::find_if(storage, storage + sizeof storage,
                                                [](unsigned char b) { return b != 0; });
                EXPECT_EQ(left, storage + sizeof storage)
                    << "byte " << (left - storage) << " of " << sizeof storage << " is left";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CipherWipe, ::testing::ValuesIn(dispatch::kAllImplementations),
                         testing::ImplementationName);

} // namespace
} // namespace velmorantix
