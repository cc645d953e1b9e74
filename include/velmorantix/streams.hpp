// Encryptor and Decryptor (part of host.hpp, which a host includes): data of
// any length in pieces of any size, the same bytes as one call.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "velmorantix/bytes.hpp"
#include "velmorantix/cipher.hpp"
#include "velmorantix/pieces.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::host {

namespace detail {

// Appends the bytes of first and then second to out and runs the transform
// over them there, in place, in calls the module takes; on failure it wipes
// them, takes them off again and rethrows.
template <typename Call>
void AppendTransformed(Bytes& out, ByteView first, ByteView second, Call&& transform) {
    const std::size_t start = out.size();
    out.resize(start + first.size() + second.size());
    const std::span<std::uint8_t> region(out.data() + start, first.size() + second.size());
    std::copy(first.begin(), first.end(), region.begin());
    std::copy(second.begin(), second.end(),
              region.begin() + static_cast<std::ptrdiff_t>(first.size()));
    try {
        InPieces(region.data(), region.size(), region.data(), kMaxCallLength,
                 [&](const std::uint8_t*, std::size_t n, std::uint8_t* piece) {
                     transform(std::span<std::uint8_t>(piece, n));
                 });
    } catch (...) {
        Wipe(region.data(), region.size());
        out.resize(start);
        throw;
    }
}

// What both streams share: the cipher, a copy of the key, the bytes held
// until they make whole blocks (wiped when the stream goes), the count of
// bytes taken, and update(). Derived gives Transform (one direction, in
// place), updateSize() (how many bytes are ready) and the appending
// finish().
template <typename Derived, std::size_t kHeldRoom> class BlockStream {
public:
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Appends the output of every block that is ready to out: the input is
    // laid into out and transformed there. The rest is held.
    void update(BytesIn data, Bytes& out) {
        Derived& self = *static_cast<Derived*>(this);
        Release(self.updateSize(data.view().size()), data, out,
                [&](std::span<std::uint8_t> piece) { self.Transform(piece); });
    }
    Bytes update(BytesIn data) {
        Bytes out;
        update(data, out);
        return out;
    }
    Bytes finish() {
        Bytes out;
        static_cast<Derived*>(this)->finish(out);
        return out;
    }

    // Bytes taken since the message began.
    std::uint64_t total() const noexcept { return total_; }

protected:
    BlockStream(const Cipher& cipher, BytesIn key) : cipher_(cipher), key_(key) {}
    ~BlockStream() { Wipe(held_.data(), held_.size()); }
    BlockStream(BlockStream&&) noexcept = default;
    BlockStream& operator=(BlockStream&&) noexcept = default;

    // Takes data in and appends the first `ready` bytes of what is held and
    // then of data to out, transformed there; the rest is held.
    template <typename Call>
    void Release(std::size_t ready, ByteView data, Bytes& out, Call&& transform) {
        total_ += data.size();
        const std::size_t fromHeld = std::min(heldLength_, ready);
        const std::size_t taken = ready - fromHeld;
        AppendTransformed(out, {held_.data(), fromHeld}, data.first(taken), transform);
        // What is left of the held bytes moves to the front, then the rest
        // of data joins it.
        std::copy(held_.begin() + static_cast<std::ptrdiff_t>(fromHeld),
                  held_.begin() + static_cast<std::ptrdiff_t>(heldLength_), held_.begin());
        heldLength_ -= fromHeld;
        const ByteView rest = data.subspan(taken);
        std::copy(rest.begin(), rest.end(),
                  held_.begin() + static_cast<std::ptrdiff_t>(heldLength_));
        heldLength_ += rest.size();
    }

    Cipher cipher_;
    KeyCopy key_;
    std::array<std::uint8_t, kHeldRoom> held_{};
    std::size_t heldLength_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace detail

// Encrypts a message that comes in pieces. update() returns the ciphertext
// of every block completed so far and holds the rest (under a block);
// finish() returns the last block, zero-filled, and makes the object ready
// for a new message. Any length, any chunking: the same bytes as one
// encrypt(). One thread at a time per object.
class Encryptor : public detail::BlockStream<Encryptor, detail::kBlock> {
public:
    Encryptor(const Cipher& cipher, BytesIn key) : BlockStream(cipher, key) {}
    using BlockStream::finish;

    // The bytes update() appends for `length` more bytes, and the most
    // finish() appends now.
    std::size_t updateSize(std::size_t length) const noexcept {
        return WholeBlocksOf(heldLength_ + length);
    }
    std::size_t finishSize() const noexcept { return heldLength_ == 0 ? 0 : detail::kBlock; }

    // Appends the last block (if any byte is held) to out.
    void finish(Bytes& out) {
        total_ = 0;
        if (heldLength_ == 0) {
            return;
        }
        std::fill(held_.begin() + static_cast<std::ptrdiff_t>(heldLength_), held_.end(), 0);
        heldLength_ = 0;
        detail::AppendTransformed(out, held_, {},
                                  [&](std::span<std::uint8_t> block) { Transform(block); });
        Wipe(held_.data(), held_.size());
    }

private:
    friend BlockStream;
    void Transform(std::span<std::uint8_t> blocks) const {
        cipher_.encryptInto(blocks, blocks, key_.view());
    }
};

// Decrypts a message that comes in pieces. update() returns the plaintext of
// every block completed so far, except that the last block is held back
// until finish() unless the zero fill is kept, since only the message's last
// block carries it; finish() returns the rest, without its zero fill unless
// kept, throws Error (NotWholeBlocks) if the message was not whole blocks, and
// makes the object ready for a new message either way. Any length, any
// chunking: the same bytes as one decrypt() and LengthWithoutZeroFill. One
// thread at a time per object.
//
// At most one block is held back, and 7 bytes of the next.
class Decryptor : public detail::BlockStream<Decryptor, 2 * detail::kBlock - 1> {
public:
    Decryptor(const Cipher& cipher, BytesIn key, bool keepPadding)
        : BlockStream(cipher, key), keepPadding_(keepPadding) {}
    using BlockStream::finish;

    // The bytes update() appends for `length` more bytes, and the most
    // finish() appends now.
    std::size_t updateSize(std::size_t length) const noexcept {
        const std::size_t whole = WholeBlocksOf(heldLength_ + length);
        if (keepPadding_) {
            return whole;
        }
        return whole >= detail::kBlock ? whole - detail::kBlock : 0;
    }
    std::size_t finishSize() const noexcept {
        return heldLength_ >= detail::kBlock ? detail::kBlock : 0;
    }

    // Appends the last block's plaintext to out.
    void finish(Bytes& out) {
        const std::uint64_t total = std::exchange(total_, 0);
        const std::size_t held = std::exchange(heldLength_, 0);
        if (!IsWholeBlocks(held)) {
            Cipher::CheckCiphertextLength(total);
        }
        if (held == 0) {
            return;
        }
        const std::size_t start = out.size();
        detail::AppendTransformed(out, {held_.data(), detail::kBlock}, {},
                                  [&](std::span<std::uint8_t> block) { Transform(block); });
        if (!keepPadding_) {
            out.resize(start + LengthWithoutZeroFill({out.data() + start, detail::kBlock}));
        }
    }

private:
    friend BlockStream;
    void Transform(std::span<std::uint8_t> blocks) const {
        cipher_.decryptInto(blocks, blocks, key_.view());
    }

    bool keepPadding_;
};

inline Encryptor Cipher::encryptor(BytesIn key) const {
    return {*this, key};
}

inline Decryptor Cipher::decryptor(BytesIn key, bool keepPadding) const {
    return {*this, key, keepPadding};
}

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
