// The wrapper's streams: a message given in pieces of any size gives the
// bytes one call gives, in both modes, with and without the zero fill.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/module_host.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

using host::Error;

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// Feeds data in pieces of the given sizes, cycling through them.
template <typename Stream>
Bytes InPieces(Stream& stream, const Bytes& data, const std::vector<std::size_t>& pieces) {
    Bytes out;
    std::size_t done = 0;
    for (std::size_t i = 0; done < data.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - done);
        const Bytes part = stream.update(host::ByteView(data.data() + done, n));
        out.insert(out.end(), part.begin(), part.end());
        done += n;
    }
    const Bytes last = stream.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

class HostStream : public ::testing::Test {
protected:
    const host::Module module{VELMORANTIX_MODULE_PATH};
    const host::Cipher cipher = module.cipher();
};

TEST_F(HostStream, AnyChunkingGivesTheBytesOfOneCall) {
    // Lengths around blocks and around the engine's batches; pieces from
    // single bytes to more than the whole, and uneven mixes.
    const std::vector<std::size_t> lengths = {0,  1,  7,  8,   9,   15,  16,   17,
                                              63, 64, 65, 513, 520, 777, 2049, 4103};
    const std::vector<std::vector<std::size_t>> chunkings = {
        {1}, {7}, {8}, {9}, {100}, {5000}, {0, 1, 13, 0, 8, 2}, {8, 1, 7, 15, 64}};
    const Bytes keys[] = {FromText("single"), FromText("two-key triple!")};
    for (const Bytes& key : keys) {
        for (const std::size_t length : lengths) {
            Bytes plain = RandomBytes(length, static_cast<unsigned>(length));
            if (!plain.empty()) {
                plain.back() = 'z'; // ends in no zero, so the fill comes off exactly
            }
            const Bytes sealed = cipher.encrypt(plain, key);
            for (const auto& pieces : chunkings) {
                if (pieces.size() == 1 && pieces[0] < 8 && length > 520) {
                    continue; // byte-sized pieces of long inputs add time, not cases
                }
                SCOPED_TRACE("key " + std::to_string(key.size()) + " bytes, length " +
                             std::to_string(length) + ", first piece " + std::to_string(pieces[0]));
                host::Encryptor encryptor = cipher.encryptor(key);
                EXPECT_EQ(ToHex(InPieces(encryptor, plain, pieces)), ToHex(sealed));

                host::Decryptor decryptor = cipher.decryptor(key);
                EXPECT_EQ(ToHex(InPieces(decryptor, sealed, pieces)), ToHex(plain));

                host::Decryptor keeping = cipher.decryptor(key, true);
                EXPECT_EQ(ToHex(InPieces(keeping, sealed, pieces)),
                          ToHex(cipher.decrypt(sealed, key, true)));
            }
        }
    }
}

// update() gives out every block it can: a decryptor holds back only the
// block that may be the last, an encryptor only what is not yet a block.
TEST_F(HostStream, UpdateReturnsEveryBlockItCan) {
    const Bytes key = FromText("k");
    const Bytes sealed = cipher.encrypt(RandomBytes(40, 1), key);
    host::Encryptor encryptor = cipher.encryptor(key);
    EXPECT_EQ(encryptor.update(Bytes(7)).size(), 0u);
    EXPECT_EQ(encryptor.update(Bytes(10)).size(), 16u);
    EXPECT_EQ(encryptor.total(), 17u);
    EXPECT_EQ(encryptor.finish().size(), 8u);
    EXPECT_EQ(encryptor.finish().size(), 0u) << "finish starts a new message";

    host::Decryptor decryptor = cipher.decryptor(key);
    EXPECT_EQ(decryptor.update(host::ByteView(sealed.data(), 8)).size(), 0u);
    EXPECT_EQ(decryptor.update(host::ByteView(sealed.data() + 8, 20)).size(), 16u);
    EXPECT_EQ(decryptor.update(host::ByteView(sealed.data() + 28, 12)).size(), 16u);
    EXPECT_EQ(decryptor.finish().size(), 8u);

    host::Decryptor keeping = cipher.decryptor(key, true);
    EXPECT_EQ(keeping.update(host::ByteView(sealed.data(), 12)).size(), 8u);
    EXPECT_EQ(keeping.update(host::ByteView(sealed.data() + 12, 28)).size(), 32u);
    EXPECT_EQ(keeping.finish().size(), 0u);
}

TEST_F(HostStream, AMessageOfPartBlocksIsRefusedAndTheStreamStartsAnew) {
    const Bytes key = FromText("k");
    for (const bool keep : {false, true}) {
        host::Decryptor decryptor = cipher.decryptor(key, keep);
        (void)decryptor.update(Bytes(13));
        try {
            (void)decryptor.finish();
            ADD_FAILURE() << "13 bytes of ciphertext accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::NotWholeBlocks);
            EXPECT_NE(std::string(e.what()).find("ciphertext of 13 bytes is not a whole number"),
                      std::string::npos)
                << e.what();
        }
        const Bytes sealed = cipher.encrypt("again", key);
        const Bytes back = decryptor.update(sealed);
        const Bytes last = decryptor.finish();
        Bytes whole = back;
        whole.insert(whole.end(), last.begin(), last.end());
        whole.resize(keep ? 5 : whole.size());
        EXPECT_EQ(whole, FromText("again"));
    }
}

// Appending forms add to what the caller's buffer holds.
TEST_F(HostStream, AppendingFormsKeepWhatTheBufferHeld) {
    const Bytes key = FromText("k");
    host::Encryptor encryptor = cipher.encryptor(key);
    Bytes out = {0xAA};
    encryptor.update("0123456789", out);
    encryptor.finish(out);
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), cipher.encrypt("0123456789", key));
}

} // namespace
} // namespace velmorantix::testing
