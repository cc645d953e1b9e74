// Partly overlapping input and output through the service: whatever the
// distance and whichever buffer comes first, a call gives exactly the bytes
// that separate buffers give (memmove semantics), on every form of the
// engine: one block at a time, portable and wide batches, their
// remainders, and a partial final block on encryption.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

using CipherOverlap = PluginTest;

struct Call {
    bool encrypt;
    std::size_t keyLength;
};

// The result of the call with in and out apart.
Bytes Separate(ICryptService* service, const Call& call, const Bytes& in, const Bytes& key) {
    Bytes out((in.size() + 7) / 8 * 8, 0xEE);
    const auto n = static_cast<std::int32_t>(in.size());
    const auto keyLen = static_cast<std::int32_t>(key.size());
    const std::int32_t r = call.encrypt
                               ? service->Encrypt(in.data(), n, out.data(), key.data(), keyLen)
                               : service->Decrypt(in.data(), n, out.data(), key.data(), keyLen);
    EXPECT_EQ(r, 0);
    return out;
}

TEST_F(CipherOverlap, GivesTheBytesOfSeparateBuffers) {
    std::mt19937 rng(11);
    std::vector<std::size_t> distances;
    for (std::size_t d = 1; d <= 16; ++d) {
        distances.push_back(d);
    }
    for (std::size_t d : {23u, 64u, 513u, 2048u, 2051u, 4096u}) {
        distances.push_back(d);
    }
    const std::size_t blockCounts[] = {1,  2,   3,   4,   5,   14,  64,  65,
                                       68, 255, 256, 257, 260, 300, 2049};
    const Call calls[] = {{true, 8}, {true, 16}, {false, 8}, {false, 16}};
    for (const Call& call : calls) {
        Bytes key(call.keyLength);
        for (auto& b : key) {
            b = static_cast<std::uint8_t>(rng());
        }
        for (const std::size_t blocks : blockCounts) {
            // Encryption also takes a final partial block.
            for (const std::size_t shortBy : {0u, 3u}) {
                if (shortBy != 0 && !call.encrypt) {
                    continue;
                }
                const std::size_t length = 8 * blocks - shortBy;
                Bytes in(length);
                for (auto& b : in) {
                    b = static_cast<std::uint8_t>(rng());
                }
                const Bytes expected = Separate(service, call, in, key);
                for (const std::size_t distance : distances) {
                    for (const bool outAfterIn : {true, false}) {
                        // One buffer holds both; the output may reach past the
                        // input's end by the zero fill.
                        Bytes buffer(distance + expected.size() + 8, 0xC3);
                        std::uint8_t* inPtr = buffer.data() + (outAfterIn ? 0 : distance);
                        std::uint8_t* outPtr = buffer.data() + (outAfterIn ? distance : 0);
                        std::memcpy(inPtr, in.data(), length);
                        const auto n = static_cast<std::int32_t>(length);
                        const auto keyLen = static_cast<std::int32_t>(key.size());
                        const std::int32_t r =
                            call.encrypt ? service->Encrypt(inPtr, n, outPtr, key.data(), keyLen)
                                         : service->Decrypt(inPtr, n, outPtr, key.data(), keyLen);
                        ASSERT_EQ(r, 0);
                        ASSERT_EQ(0, std::memcmp(outPtr, expected.data(), expected.size()))
                            << (call.encrypt ? "encrypt" : "decrypt") << ", key " << call.keyLength
                            << ", " << length << " bytes, output " << distance << " bytes "
                            << (outAfterIn ? "after" : "before") << " the input";
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace velmorantix::testing
