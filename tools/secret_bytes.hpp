// A byte buffer for key material that is wiped when it goes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

class SecretBytes {
public:
    SecretBytes() { bytes_.reserve(kCapacity); }
    ~SecretBytes() { Wipe(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // Never grows past its reserved capacity, so no unwiped copy is left in
    // a freed block.
    void Push(std::uint8_t b) {
        if (bytes_.size() < kCapacity) {
            bytes_.push_back(b);
        } else {
            overflow_ = true;
        }
    }
    std::size_t size() const { return bytes_.size() + (overflow_ ? 1 : 0); }
    bool overflowed() const { return overflow_; }
    std::span<const std::uint8_t> view() const { return bytes_; }

    void Wipe() {
        if (!bytes_.empty()) {
            host::Wipe(bytes_.data(), bytes_.size());
        }
        bytes_.clear();
    }

private:
    // Room for the longest key the cipher uses and one byte more, to tell a
    // key that is too long.
    static constexpr std::size_t kCapacity = 64;
    std::vector<std::uint8_t> bytes_;
    bool overflow_ = false;
};

// Wipes a buffer that held plaintext when it goes, on every way out of the
// scope, exceptions included.
class WipedOnExit {
public:
    explicit WipedOnExit(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
    // All of the buffer's room, not only what it holds now: an earlier,
    // longer content lies beyond its size.
    ~WipedOnExit() {
        if (buffer_.capacity() != 0) {
            buffer_.resize(buffer_.capacity());
            host::Wipe(buffer_.data(), buffer_.size());
        }
    }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    std::vector<std::uint8_t>& buffer_;
};

} // namespace velmorantix::cli
