// A cipher context leaves no key bit or block bit behind: its storage is all
// zero once it is destroyed. Runs in optimised builds too, where a plain
// memset before the end of an object's life would be removed as a dead store.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "cipher/des_cipher.hpp"

namespace velmorantix {
namespace {

bool AllZero(const unsigned char* p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

TEST(CipherWipe, DestroyedContextHoldsNoKeyOrBlockMaterial) {
    const std::uint8_t key[16] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::uint8_t data[24] = {'s', 'e', 'c', 'r', 'e', 't'};
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        alignas(CDesCipher) unsigned char storage[sizeof(CDesCipher)];
        auto* cipher = new (storage) CDesCipher;
        const std::int32_t r = encrypt ? cipher->EncryptPadded(data, 21, data, key, 16)
                                       : cipher->DecryptBuffer(data, 24, data, key, 16);
        ASSERT_EQ(r, 0);
        ASSERT_FALSE(AllZero(storage, sizeof storage)) << "the context held key material";
        cipher->~CDesCipher();
        EXPECT_TRUE(AllZero(storage, sizeof storage));
    }
}

} // namespace
} // namespace velmorantix
