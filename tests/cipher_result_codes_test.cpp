// Every result code Encrypt and Decrypt can return, at every boundary, in
// one table: the code, and that a failed call leaves the output buffer
// exactly as it was.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

// Drives the service's two calls from a table of cases, then checks how far a successful call
// writes. Each table row gives the call, the lengths and a set of flag bits; the loop turns the
// bits into real or null pointers over small local buffers, makes the call and compares the return
// value. The output buffer is refilled with one known byte before each call, so bytes that still
// hold it count as untouched. The second test feeds each ciphertext straight into Decrypt and
// checks both outputs the same way.
enum class Op { Encrypt, Decrypt };

// Which buffers a case passes: the real ones or null.
enum Pass : unsigned {
    kIn = 1,
    kOut = 2,
    kKey = 4,
    kAll = kIn | kOut | kKey,
    // Leaving out kOut is what makes an Encrypt call a size query, so a pass value of 0 is one
    // too. Decrypt has no such query: its null-output row expects -1.
    kSizeQuery = kIn | kKey
};

struct ResultCase {
    const char* name;
    Op op;
    unsigned pass;
    // May far exceed the 32 bytes behind the input pointer. Such rows expect a size or a failure,
    // so the service must decide from the length alone, before it reads any data.
    std::int32_t inLen;
    std::int32_t keyLen;
    std::int32_t expected; // a size for a size query, 0 for success, else the failure code
};

constexpr std::uint8_t kCanary = 0xA5;
// The largest multiple of 8 that fits in an int32. Rounding kMax + 1 up to whole blocks would give
// 0x80000000, which does not fit, so that length must fail.
constexpr std::int32_t kMax = 0x7FFFFFF8;

TEST_F(PluginTest, ResultCodesAtEveryBoundary) {
    // Size rows expect the input length rounded up to whole blocks: 9 gives (9 + 7) / 8 * 8 = 16,
    // and 17 gives 24.
    const ResultCase cases[] = {
        // Size queries look at neither input nor key.
        {"size query 1", Op::Encrypt, kSizeQuery, 1, 8, 8},
        {"size query 8", Op::Encrypt, kSizeQuery, 8, 8, 8},
        {"size query 9", Op::Encrypt, kSizeQuery, 9, 8, 16},
        {"size query, null input and key", Op::Encrypt, 0, 9, 8, 16},
        {"size query, key length -1", Op::Encrypt, 0, 17, -1, 24},
        {"size query, key length INT_MIN", Op::Encrypt, 0, 3, INT_MIN, 8},
        {"size query 0x7FFFFFF0", Op::Encrypt, 0, 0x7FFFFFF0, 8, 0x7FFFFFF0},
        {"size query 0x7FFFFFF1", Op::Encrypt, 0, 0x7FFFFFF1, 8, kMax},
        {"size query 0x7FFFFFF8", Op::Encrypt, 0, kMax, 8, kMax},
        {"size query 0x7FFFFFF9", Op::Encrypt, 0, kMax + 1, 8, -1},
        {"size query INT_MAX", Op::Encrypt, 0, INT_MAX, 8, -1},
        {"size query 0", Op::Encrypt, kSizeQuery, 0, 8, -1},
        {"size query -1", Op::Encrypt, kSizeQuery, -1, 8, -1},
        {"size query INT_MIN", Op::Encrypt, kSizeQuery, INT_MIN, 8, -1},
        // Encryption.
        {"encrypt 13 bytes", Op::Encrypt, kAll, 13, 8, 0},
        {"encrypt, key length 0", Op::Encrypt, kAll, 8, 0, 0},
        {"encrypt, key length 16", Op::Encrypt, kAll, 8, 16, 0},
        {"encrypt, key length INT_MAX", Op::Encrypt, kAll, 8, INT_MAX, 0}, // reads 16 bytes
        {"encrypt length 0", Op::Encrypt, kAll, 0, 8, -1},
        {"encrypt length -1", Op::Encrypt, kAll, -1, 8, -1},
        {"encrypt length -7", Op::Encrypt, kAll, -7, 8, -1},
        {"encrypt length -8", Op::Encrypt, kAll, -8, 8, -1},
        {"encrypt length INT_MIN", Op::Encrypt, kAll, INT_MIN, 8, -1},
        {"encrypt length 0x7FFFFFF9", Op::Encrypt, kAll, kMax + 1, 8, -1},
        {"encrypt length INT_MAX", Op::Encrypt, kAll, INT_MAX, 8, -1},
        {"encrypt null input", Op::Encrypt, kOut | kKey, 8, 8, -1},
        {"encrypt null key", Op::Encrypt, kIn | kOut, 8, 8, -1},
        {"encrypt null key, length 0", Op::Encrypt, kIn | kOut, 8, 0, -1},
        {"encrypt key length -1", Op::Encrypt, kAll, 8, -1, -1},
        {"encrypt key length INT_MIN", Op::Encrypt, kAll, 8, INT_MIN, -1},
        // Decryption.
        {"decrypt 16 bytes", Op::Decrypt, kAll, 16, 16, 0},
        {"decrypt, key length 0", Op::Decrypt, kAll, 8, 0, 0},
        {"decrypt, key length INT_MAX", Op::Decrypt, kAll, 8, INT_MAX, 0},
        {"decrypt null output", Op::Decrypt, kIn | kKey, 8, 8, -1},
        {"decrypt null input", Op::Decrypt, kOut | kKey, 8, 8, -1},
        {"decrypt null key", Op::Decrypt, kIn | kOut, 8, 8, -1},
        {"decrypt length 0", Op::Decrypt, kAll, 0, 8, -1},
        {"decrypt length -1", Op::Decrypt, kAll, -1, 8, -1},
        {"decrypt length -7", Op::Decrypt, kAll, -7, 8, -1},
        {"decrypt length -8", Op::Decrypt, kAll, -8, 8, -1},
        {"decrypt length -9", Op::Decrypt, kAll, -9, 8, -1},
        {"decrypt length INT_MIN", Op::Decrypt, kAll, INT_MIN, 8, -1},
        {"decrypt length 1", Op::Decrypt, kAll, 1, 8, -1},
        {"decrypt length 7", Op::Decrypt, kAll, 7, 8, -1},
        {"decrypt length 9", Op::Decrypt, kAll, 9, 8, -1},
        {"decrypt length 13", Op::Decrypt, kAll, 13, 16, -1},
        {"decrypt length 31", Op::Decrypt, kAll, 31, 16, -1},
        {"decrypt length 0x7FFFFFF9", Op::Decrypt, kAll, kMax + 1, 8, -1},
        {"decrypt length INT_MAX", Op::Decrypt, kAll, INT_MAX, 8, -1},
        {"decrypt key length -1", Op::Decrypt, kAll, 8, -1, -1},
        {"decrypt key length INT_MIN", Op::Decrypt, kAll, 16, INT_MIN, -1},
    };
    // Rows that must succeed with a real output pass at most 16 input bytes, so 32 are enough.
    std::uint8_t in[32];
    // Exactly 16 bytes, so the INT_MAX key-length rows stay in bounds only if the service caps
    // what it reads.
    std::uint8_t key[16];
    for (int i = 0; i < 32; ++i) {
        // Gives 1, 8, 15 and so on up to 218: no value repeats or wraps.
        in[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    std::memcpy(key, in, sizeof key);
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t out[64];
        std::memset(out, kCanary, sizeof out);
        const std::uint8_t* inArg = (c.pass & kIn) ? in : nullptr;
        std::uint8_t* outArg = (c.pass & kOut) ? out : nullptr;
        const std::uint8_t* keyArg = (c.pass & kKey) ? key : nullptr;
        const std::int32_t result =
            c.op == Op::Encrypt ? service->Encrypt(inArg, c.inLen, outArg, keyArg, c.keyLen)
                                : service->Decrypt(inArg, c.inLen, outArg, keyArg, c.keyLen);
        EXPECT_EQ(result, c.expected);
        // Only a result of 0 means data was written: a size query returns a positive size, a
        // failure -1. For 13 bytes this is 20 / 8 * 8 = 16. Testing the result first also keeps
        // the sum from overflowing on rows that fail as expected with INT_MAX.
        const std::int32_t written = result == 0 ? (c.inLen + 7) / 8 * 8 : 0;
        // With written at 0, the whole buffer must still hold the canary.
        for (std::int32_t i = written; i < 64; ++i) {
            ASSERT_EQ(out[i], kCanary) << "written at " << i;
        }
        // A plain copy of the input would pass the checks above, so the output must also differ
        // from it.
        if (result == 0) {
            EXPECT_NE(std::memcmp(out, in, static_cast<std::size_t>(written)), 0);
        }
    }
}

TEST_F(PluginTest, SuccessWritesExactlyThePaddedSize) {
    std::uint8_t in[24] = {1, 2, 3};
    const std::uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // One byte, one full block, one byte over, and one byte over two blocks: the padded sizes are
    // 8, 8, 16 and 24.
    for (std::int32_t length : {1, 8, 9, 17}) {
        SCOPED_TRACE(length);
        const std::int32_t size = (length + 7) / 8 * 8;
        // The largest padded size is 24, which leaves at least 16 canary bytes to show an overrun.
        std::uint8_t out[40];
        std::memset(out, kCanary, sizeof out);
        ASSERT_EQ(service->Encrypt(in, length, out, key, 8), 0);
        for (std::int32_t i = size; i < 40; ++i) {
            ASSERT_EQ(out[i], kCanary) << "encrypt wrote past the padded size at " << i;
        }
        std::uint8_t back[40];
        std::memset(back, kCanary, sizeof back);
        // Decrypt gets the padded size, not the original length, because it accepts only whole
        // blocks.
        ASSERT_EQ(service->Decrypt(out, size, back, key, 8), 0);
        for (std::int32_t i = size; i < 40; ++i) {
            ASSERT_EQ(back[i], kCanary) << "decrypt wrote past its input length at " << i;
        }
    }
}

} // namespace
} // namespace velmorantix::testing
