// The module's engine against the reference engine (one byte per bit, as
// first written): random keys of every length, lengths of one to three
// blocks, around every batch size, thousands of blocks, in place and not;
// and calls long enough to be written past the caches against their pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "cipher/des_cipher.hpp"
#include "cipher/des_paths.hpp"
#include "dispatch/implementation.hpp"
#include "reference/reference_des_cipher.hpp"
#include "support/implementation_test.hpp"

namespace velmorantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Encrypts and decrypts with both engines, out of place and in place, and
// requires the same bytes and results everywhere.
void ExpectSameAsReference(const Bytes& data, const Bytes& key) {
    const auto n = static_cast<std::int32_t>(data.size());
    const auto keyLen = static_cast<std::int32_t>(key.size());
    const std::uint8_t* keyPtr = key.empty() ? data.data() : key.data();
    const std::size_t padded = (data.size() + 7) / 8 * 8;

    Bytes expected(padded), got(padded, 0xEE);
    ASSERT_EQ(testing::ReferenceDesCipher().EncryptPadded(data.data(), n, expected.data(), keyPtr,
                                                          keyLen),
              0);
    ASSERT_EQ(CDesCipher().EncryptPadded(data.data(), n, got.data(), keyPtr, keyLen), 0);
    ASSERT_EQ(got, expected) << "encrypt, " << data.size() << " bytes, key " << key.size();

    Bytes inPlace = data;
    inPlace.resize(padded, 0x77);
    ASSERT_EQ(CDesCipher().EncryptPadded(inPlace.data(), n, inPlace.data(), keyPtr, keyLen), 0);
    ASSERT_EQ(inPlace, expected) << "encrypt in place";

    // Decrypt the (random) padded data itself, so both directions see the
    // same arbitrary input.
    Bytes cipherText = data;
    cipherText.resize(padded, 0x5A);
    Bytes expectedPlain(padded), gotPlain(padded);
    const auto m = static_cast<std::int32_t>(padded);
    ASSERT_EQ(testing::ReferenceDesCipher().DecryptBuffer(cipherText.data(), m,
                                                          expectedPlain.data(), keyPtr, keyLen),
              0);
    ASSERT_EQ(CDesCipher().DecryptBuffer(cipherText.data(), m, gotPlain.data(), keyPtr, keyLen), 0);
    ASSERT_EQ(gotPlain, expectedPlain) << "decrypt, " << padded << " bytes, key " << key.size();
    ASSERT_EQ(CDesCipher().DecryptBuffer(cipherText.data(), m, cipherText.data(), keyPtr, keyLen),
              0);
    ASSERT_EQ(cipherText, expectedPlain) << "decrypt in place";
}

using CipherDifferential = testing::ImplementationTest;

TEST_P(CipherDifferential, EveryKeyLengthAndShortLengths) {
    std::mt19937 rng(61);
    for (std::size_t keyLength = 0; keyLength <= 20; ++keyLength) {
        for (std::size_t length = 1; length <= 24; ++length) {
            ExpectSameAsReference(Random(rng, length), Random(rng, keyLength));
        }
    }
}

TEST_P(CipherDifferential, EveryGroupingOfAFewBlocks) {
    std::mt19937 rng(64);
    // Up to 17 blocks: every way the AVX2 compact form groups its blocks (a
    // lone one, pairs, an odd one beside pairs, twelve side by side and the
    // rest after them) and the first batch, for both modes, with a partial
    // last block too: its bytes are gathered one by one into any lane of the
    // last word.
    for (std::size_t blocks = 1; blocks <= 17; ++blocks) {
        for (std::size_t keyLength : {7u, 8u, 16u}) {
            for (std::size_t missing : {0u, 3u, 7u}) {
                ExpectSameAsReference(Random(rng, 8 * blocks - missing), Random(rng, keyLength));
            }
        }
    }
}

TEST_P(CipherDifferential, AroundEveryBatchSize) {
    std::mt19937 rng(62);
    // Up to 4 blocks in the scalar compact form, 16 in the AVX2 one (12 in
    // triple mode); 64 blocks a portable batch, 256 an AVX2 one; a remainder
    // past whole batches of up to as many blocks in the compact form again,
    // more in a batch.
    for (std::size_t blocks :
         {4u,   5u,   6u,   12u,  13u,  16u,  17u,  63u,  64u,  65u,  68u,  69u,
          76u,  77u,  127u, 128u, 129u, 255u, 256u, 257u, 260u, 261u, 268u, 269u,
          272u, 273u, 320u, 321u, 511u, 512u, 513u, 516u, 517u, 524u, 525u}) {
        for (std::size_t keyLength : {8u, 16u}) {
            ExpectSameAsReference(Random(rng, 8 * blocks), Random(rng, keyLength));
            ExpectSameAsReference(Random(rng, 8 * blocks - 3), Random(rng, keyLength));
        }
    }
}

TEST_P(CipherDifferential, AroundThePathsOwnLimits) {
    std::mt19937 rng(65);
    // The limits of the path's row, whatever they are: the most blocks of
    // each mode's compact form, a batch, and a remainder after whole batches
    // just within and just past the compact form.
    const des::Path& path = des::PathOf(GetParam());
    for (std::size_t keyLength : {8u, 16u}) {
        const des::CompactForm& compact = keyLength > 8 ? path.triple : path.single;
        const std::size_t batch = path.batchBlocks;
        for (std::size_t blocks :
             {compact.maxBlocks, compact.maxBlocks + 1, batch - 1, batch, batch + 1,
              batch + compact.maxBlocks, batch + compact.maxBlocks + 1,
              2 * batch + compact.maxBlocks, 2 * batch + compact.maxBlocks + 1}) {
            SCOPED_TRACE(::testing::Message() << blocks << " blocks, key " << keyLength);
            ExpectSameAsReference(Random(rng, 8 * blocks), Random(rng, keyLength));
            ExpectSameAsReference(Random(rng, 8 * blocks - 5), Random(rng, keyLength));
        }
    }
}

TEST_P(CipherDifferential, ThousandsOfBlocks) {
    std::mt19937 rng(63);
    ExpectSameAsReference(Random(rng, 8 * 3001 + 5), Random(rng, 11));
    ExpectSameAsReference(Random(rng, 8 * 2048), Random(rng, 7));
}

// A call long enough for its output to be written past the caches gives
// what calls of its pieces give (each short enough not to be; ECB, so the
// pieces' blocks are the call's), whether the output is aligned for that or
// not. The pieces are the paths checked against the reference above; the
// reference itself would take seconds here.
TEST_P(CipherDifferential, LongCallsAsTheirPieces) {
    std::mt19937 rng(66);
    constexpr std::size_t kPiece = des::kStreamingBytes / 4;
    const Bytes data = Random(rng, des::kStreamingBytes + 8 * 3 + 5);
    const std::size_t padded = (data.size() + 7) / 8 * 8;
    for (std::size_t keyLength : {8u, 16u}) {
        const Bytes key = Random(rng, keyLength);
        const auto keyLen = static_cast<std::int32_t>(keyLength);
        Bytes expected(padded), expectedPlain(padded);
        for (std::size_t at = 0; at < data.size(); at += kPiece) {
            const std::size_t n = std::min(kPiece, data.size() - at);
            ASSERT_EQ(CDesCipher().EncryptPadded(data.data() + at, static_cast<std::int32_t>(n),
                                                 expected.data() + at, key.data(), keyLen),
                      0);
        }
        for (std::size_t at = 0; at < padded; at += kPiece) {
            const std::size_t n = std::min(kPiece, padded - at);
            ASSERT_EQ(CDesCipher().DecryptBuffer(expected.data() + at, static_cast<std::int32_t>(n),
                                                 expectedPlain.data() + at, key.data(), keyLen),
                      0);
        }
        // Output at the start of an allocation, and one byte past it.
        for (std::size_t skew : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "key " << keyLength << ", skew " << skew);
            Bytes buffer(padded + skew, 0xEE);
            std::uint8_t* out = buffer.data() + skew;
            ASSERT_EQ(CDesCipher().EncryptPadded(data.data(),
                                                 static_cast<std::int32_t>(data.size()), out,
                                                 key.data(), keyLen),
                      0);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << "encrypt";
            Bytes plain(padded + skew, 0xEE);
            ASSERT_EQ(CDesCipher().DecryptBuffer(out, static_cast<std::int32_t>(padded),
                                                 plain.data() + skew, key.data(), keyLen),
                      0);
            ASSERT_TRUE(std::equal(expectedPlain.begin(), expectedPlain.end(), plain.data() + skew))
                << "decrypt";
        }
    }
}

#if defined(__unix__)
// Two pages, the second one unmapped: bytes placed to end at the first
// page's end are the last readable (and writable) ones.
class GuardedPage {
public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* p =
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        if (base_ != nullptr && mprotect(base_ + size_, size_, PROT_NONE) != 0) {
            munmap(base_, 2 * size_);
            base_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (base_ != nullptr) {
            munmap(base_, 2 * size_);
        }
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool ok() const { return base_ != nullptr; }
    // n bytes ending at the unmapped page.
    std::uint8_t* last(std::size_t n) const { return base_ + size_ - n; }

private:
    std::size_t size_;
    std::uint8_t* base_ = nullptr;
};
#endif

// Input and output that end where the next page is not mapped: an engine
// that read a byte past the input, or wrote one past the padded output,
// would fault. Lengths of a few blocks and of partial batches, with
// partial last blocks, and the answers those of ordinary buffers.
TEST_P(CipherDifferential, BuffersThatEndAtAnUnmappedPage) {
#if defined(__unix__)
    GuardedPage input;
    GuardedPage output;
    ASSERT_TRUE(input.ok() && output.ok());
    std::mt19937 rng(67);
    for (std::size_t length : {1u, 7u, 8u, 13u, 64u, 71u, 250u, 1021u, 1024u, 2053u}) {
        for (std::size_t keyLength : {8u, 16u}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, key " << keyLength);
            const Bytes data = Random(rng, length);
            const Bytes key = Random(rng, keyLength);
            const auto n = static_cast<std::int32_t>(length);
            const auto k = static_cast<std::int32_t>(keyLength);
            const std::size_t padded = (length + 7) / 8 * 8;
            Bytes expected(padded);
            ASSERT_EQ(CDesCipher().EncryptPadded(data.data(), n, expected.data(), key.data(), k),
                      0);
            std::uint8_t* in = input.last(length);
            std::uint8_t* out = output.last(padded);
            std::memcpy(in, data.data(), length);
            ASSERT_EQ(CDesCipher().EncryptPadded(in, n, out, key.data(), k), 0);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << "encrypt";
            Bytes plain(padded);
            ASSERT_EQ(CDesCipher().DecryptBuffer(expected.data(), static_cast<std::int32_t>(padded),
                                                 plain.data(), key.data(), k),
                      0);
            std::uint8_t* cipherText = input.last(padded);
            std::memcpy(cipherText, expected.data(), padded);
            ASSERT_EQ(CDesCipher().DecryptBuffer(cipherText, static_cast<std::int32_t>(padded), out,
                                                 key.data(), k),
                      0);
            ASSERT_TRUE(std::equal(plain.begin(), plain.end(), out)) << "decrypt";
        }
    }
#else
    GTEST_SKIP() << "an unmapped page is made with POSIX mmap and mprotect";
#endif
}

INSTANTIATE_TEST_SUITE_P(AllImplementations, CipherDifferential,
                         ::testing::ValuesIn(dispatch::kAllImplementations),
                         testing::ImplementationName);

} // namespace
} // namespace velmorantix
