// The block cipher through the service, as a host calls it: known answers,
// the key rules, padding, codebook order and in-place operation.

#include <gtest/gtest.h>

#include <random>

#include "support/module_host.hpp"
#include "support/vector_file.hpp"

namespace velmorantix::testing {
namespace {

using Cipher = PluginTest;

// Builds what decryption should return: the data with zeros up to the next multiple of 8. 13 bytes
// become 16, while 16 stay 16 and empty data stays empty. The argument is taken by value, so the
// caller's bytes are left alone.
Bytes Padded(Bytes data) {
    data.resize((data.size() + 7) / 8 * 8, 0);
    return data;
}

// Draws once from the generator per byte and keeps the low eight bits. The generator is shared by
// reference, so with a fixed seed the order of calls decides which bytes each case gets;
// reordering calls changes the test data.
Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

TEST_F(Cipher, MatchesKnownAnswersBothWays) {
    const auto vectors = ReadVectorFile("cipher_known_answers.txt");
    // Without this check an empty list would skip the loop and the test would pass having compared
    // nothing.
    ASSERT_FALSE(vectors.empty());
    for (const VectorLine& v : vectors) {
        SCOPED_TRACE("line " + std::to_string(v.lineNumber));
        // Must stop here on a malformed line, since fields 0 to 2 (key, plaintext, ciphertext, all
        // in hex) are indexed below.
        ASSERT_EQ(v.fields.size(), 3u);
        const Bytes key = FromHex(v.fields[0]);
        const Bytes plain = FromHex(v.fields[1]);
        // Starts non-zero, so the first check passes only if a status of 0 was really stored.
        std::int32_t status = 1;
        const Bytes cipher = EncryptBytes(service, plain, key, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ToHex(cipher), v.fields[2]);
        // Decrypts the ciphertext from the file, not the one just computed, so the two directions
        // are checked independently.
        const Bytes back = DecryptBytes(service, FromHex(v.fields[2]), key, &status);
        EXPECT_EQ(status, 0);
        // The padding zeros are not stripped, so a short plaintext comes back longer than it went
        // in.
        EXPECT_EQ(ToHex(back), ToHex(Padded(plain)));
    }
}

// Pairs of keys that must give the same ciphertext, and pairs that must not.
struct KeyPair {
    const char* rule;
    Bytes a, b;
    bool same;
};

TEST_F(Cipher, KeyRules) {
    const Bytes k16 = FromHex("0123456789abcdeffedcba9876543210");
    const Bytes k20 = FromHex("0123456789abcdeffedcba9876543210deadbeef");
    const Bytes half = FromHex("0123456789abcdef");
    // The ignored top bit is bit 7 of each key byte: 01 and 81 act alike, as do 23 and a3. A ninth
    // byte, even a zero one, brings in a second key; it is then all zeros, differs from the first
    // half and so does not collapse to single mode.
    const KeyPair pairs[] = {
        {"length 1 is zero-extended", FromHex("5a"), FromHex("5a00000000000000"), true},
        {"length 5 is zero-extended", FromHex("0102030405"), FromHex("0102030405000000"), true},
        {"length 7 is zero-extended", FromHex("01020304050607"), FromHex("0102030405060700"), true},
        {"length 0 is the all-zero key", Bytes{}, FromHex("0000000000000000"), true},
        {"length 9 zero-extends the second key", FromHex("0123456789abcdef11"),
         FromHex("0123456789abcdef1100000000000000"), true},
        {"length 20 reads only 16 bytes", k20, k16, true},
        {"equal halves are single mode", FromHex("0123456789abcdef0123456789abcdef"), half, true},
        {"top bits are ignored", FromHex("0123456789abcdef"), FromHex("81a345e709ab4d6f"), true},
        {"top bits of the second key are ignored", k16, FromHex("0123456789abcdeffe5cba9876d43290"),
         true},
        {"low bit of byte 0 counts", half, FromHex("0023456789abcdef"), false},
        {"low bit of byte 7 counts", half, FromHex("0123456789abcdee"), false},
        {"low bit of byte 15 counts", k16, FromHex("0123456789abcdeffedcba9876543211"), false},
        {"trailing zero byte changes the mode", half, FromHex("0123456789abcdef00"), false},
        {"second key counts", k16, FromHex("0123456789abcdeffedcba9876543200"), false},
    };
    // 32 bytes, four whole blocks, so no padding is involved.
    const Bytes plain = FromText("Known plaintext, three blocks...");
    for (const KeyPair& p : pairs) {
        SCOPED_TRACE(p.rule);
        const Bytes a = EncryptBytes(service, plain, p.a);
        const Bytes b = EncryptBytes(service, plain, p.b);
        // Two empty results would compare equal and satisfy the pairs marked same, so the size is
        // checked first.
        ASSERT_EQ(a.size(), 32u);
        EXPECT_EQ(a == b, p.same);
    }
}

TEST_F(Cipher, ZeroLengthKeyReadsNothing) {
    // A non-null pointer with length 0 is the all-zero key in single mode.
    const std::uint8_t junk[16] = {0xff, 0xfe, 0xfd, 0xfc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::uint8_t plain[8] = {};
    std::uint8_t out[8];
    // Calls the service directly so that the key pointer is certainly non-null; an empty vector's
    // data() may be null.
    ASSERT_EQ(service->Encrypt(plain, 8, out, junk, 0), 0);
    EXPECT_EQ(ToHex(Bytes(out, out + 8)), "acec93d9a7c03c98");
}

TEST_F(Cipher, DecryptUndoesEncryptForEveryKeyAndDataLength) {
    std::mt19937 rng(20261222);
    // Covers keys that are zero-extended (0 to 7), a full single key (8), a partial or full second
    // key (9 to 16) and lengths past the 16 bytes used (17 to 20).
    for (int keyLength = 0; keyLength <= 20; ++keyLength) {
        for (int dataLength = 1; dataLength <= 40; ++dataLength) {
            SCOPED_TRACE(::testing::Message() << "key " << keyLength << " data " << dataLength);
            const Bytes key = RandomBytes(rng, static_cast<std::size_t>(keyLength));
            const Bytes plain = RandomBytes(rng, static_cast<std::size_t>(dataLength));
            std::int32_t status = 1;
            const Bytes cipher = EncryptBytes(service, plain, key, &status);
            ASSERT_EQ(status, 0);
            ASSERT_EQ(cipher.size(), static_cast<std::size_t>((dataLength + 7) / 8 * 8));
            const Bytes back = DecryptBytes(service, cipher, key, &status);
            ASSERT_EQ(status, 0);
            EXPECT_EQ(back, Padded(plain));
        }
    }
}

TEST_F(Cipher, BlocksAreIndependent) {
    const Bytes block = FromText("8 bytes!");
    Bytes plain = FromText("prefix..");
    plain.insert(plain.end(), block.begin(), block.end());
    plain.insert(plain.end(), {'m', 'i', 'd', 'd', 'l', 'e', '.', '.'});
    plain.insert(plain.end(), block.begin(), block.end());
    // The first key has 6 bytes and selects single mode; the second has 17, of which the last is
    // ignored.
    for (const Bytes& key : {FromText("single"), FromText("a triple-mode key")}) {
        const Bytes cipher = EncryptBytes(service, plain, key);
        ASSERT_EQ(cipher.size(), 32u);
        // The repeated text sits at offsets 8 and 24, with a different block between, and must
        // encrypt alike in both places.
        EXPECT_TRUE(std::equal(cipher.begin() + 8, cipher.begin() + 16, cipher.begin() + 24));
        EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 8, cipher.begin() + 8));
        // Encrypting the block alone must give the same bytes, so neither position nor neighbours
        // may influence it.
        EXPECT_EQ(EncryptBytes(service, block, key),
                  Bytes(cipher.begin() + 8, cipher.begin() + 16));
    }
}

// One long call takes every form of the engine (wide and portable batches,
// their remainders); one-block calls take the compact form, which the known
// answers pin down. Both must give the same blocks, so every form is held to
// the known answers.
TEST_F(Cipher, OneLongCallEqualsOneCallPerBlock) {
    std::mt19937 rng(12);
    // 255 = 128 + 64 + ... + 1 blocks; a wide batch and a portable remainder;
    // whole wide batches and a one-block remainder.
    for (const std::size_t blocks : {255u, 256u + 63u, 2049u}) {
        for (const std::size_t keyLength : {8u, 16u}) {
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes plain = RandomBytes(rng, 8 * blocks);
            const Bytes cipher = EncryptBytes(service, plain, key);
            // Decrypts the random bytes themselves rather than the ciphertext: any whole number of
            // blocks is valid input, and decryption is then compared on its own, without relying
            // on encryption.
            const Bytes back = DecryptBytes(service, plain, key);
            for (std::size_t k = 0; k < blocks; ++k) {
                const Bytes block(plain.begin() + 8 * k, plain.begin() + 8 * k + 8);
                ASSERT_EQ(EncryptBytes(service, block, key),
                          Bytes(cipher.begin() + 8 * k, cipher.begin() + 8 * k + 8))
                    << "encrypt, block " << k << " of " << blocks << ", key " << keyLength;
                ASSERT_EQ(DecryptBytes(service, block, key),
                          Bytes(back.begin() + 8 * k, back.begin() + 8 * k + 8))
                    << "decrypt, block " << k << " of " << blocks << ", key " << keyLength;
            }
        }
    }
}

TEST_F(Cipher, WorksInPlace) {
    std::mt19937 rng(7);
    for (const Bytes& key : {RandomBytes(rng, 8), RandomBytes(rng, 16)}) {
        const Bytes plain = RandomBytes(rng, 21);
        // Computed before the in-place call, from data that call never touches, so it can serve as
        // the reference.
        const Bytes expected = EncryptBytes(service, plain, key);
        Bytes buffer = plain;
        buffer.resize(24, 0xEE); // room for the padding; its old contents must not matter
        // Input and output are the same pointer. Only 21 bytes are declared as input, so bytes 21
        // to 23, still 0xEE, must be treated as zeros.
        ASSERT_EQ(service->Encrypt(buffer.data(), 21, buffer.data(), key.data(),
                                   static_cast<std::int32_t>(key.size())),
                  0);
        EXPECT_EQ(buffer, expected);
        ASSERT_EQ(service->Decrypt(buffer.data(), 24, buffer.data(), key.data(),
                                   static_cast<std::int32_t>(key.size())),
                  0);
        // The original 21 bytes followed by three zeros.
        EXPECT_EQ(buffer, Padded(plain));
    }
}

} // namespace
} // namespace velmorantix::testing
