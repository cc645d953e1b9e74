// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes
// into choices, a check that stops the run with a message, and the module's
// service.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velmorantix/velmorantix.hpp"

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace velmorantix::fuzz {

// Hands out the input a piece at a time; past the end everything reads 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::int32_t Int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | Byte();
        }
        std::int32_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
    }

    // Exactly n bytes: what is left of the input, then zeros.
    std::vector<std::uint8_t> Take(std::size_t n) {
        std::vector<std::uint8_t> out(n, 0);
        for (std::size_t i = 0; i < n && pos_ < size_; ++i) {
            out[i] = data_[pos_++];
        }
        return out;
    }

    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> out(data_ + pos_, data_ + size_);
        pos_ = size_;
        return out;
    }

    bool Empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The module's plugin and service, created once for the whole run.
inline ICryptService* Service() {
    static ICryptService* service = [] {
        IBasePlugin* plugin = CreatePlugin();
        FUZZ_CHECK(plugin != nullptr);
        IBaseInterface* found = nullptr;
        FUZZ_CHECK(plugin->QueryService(CRYPT_SERVICE_ID, &found));
        return static_cast<ICryptService*>(found);
    }();
    return service;
}

} // namespace velmorantix::fuzz
