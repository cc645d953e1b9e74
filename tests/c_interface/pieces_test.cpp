// The host side runs calls of over 2 GiB in pieces. With small pieces, the
// order it takes them in must keep every overlap of input and output exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmorantix/pieces.hpp"

namespace {

// A stand-in transform: each byte plus one, and a padded last piece filled
// with 0xEE, read wholly before anything is written, as the module does.
void Transform(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
    std::vector<std::uint8_t> piece(in, in + n);
    for (auto& byte : piece) {
        ++byte;
    }
    piece.resize(room, 0xEE);
    std::copy(piece.begin(), piece.end(), out);
}

TEST(CInterfacePieces, EveryOverlapGivesTheBytesOfOneCall) {
    constexpr std::size_t kPiece = 16;
    for (const std::size_t length : {0U, 1U, 15U, 16U, 17U, 40U, 64U, 71U}) {
        const std::size_t padded = (length + 7) / 8 * 8;
        std::vector<std::uint8_t> message(length);
        for (std::size_t i = 0; i < length; ++i) {
            message[i] = static_cast<std::uint8_t>(i * 5 + 3);
        }
        std::vector<std::uint8_t> expected(padded);
        Transform(message.data(), length, expected.data(), padded);
        for (const int shift : {-17, -16, -9, -8, -1, 0, 1, 8, 9, 16, 17}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", shift " << shift);
            std::vector<std::uint8_t> buffer(length + 2 * 24 + 8, 0);
            std::uint8_t* in = buffer.data() + 24;
            std::uint8_t* out = in + shift;
            std::copy(message.begin(), message.end(), in);
            velmorantix::host::detail::InPieces(
                in, length, out, kPiece,
                [&](const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
                    const bool last = from + n == in + length;
                    Transform(from, n, to, last ? (n + 7) / 8 * 8 : n);
                });
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + padded), expected);
        }
    }
}

} // namespace
