// OpenSSL's table-driven DES, the benchmarks' peer: the key schedules of a
// key of either mode (8 bytes single, 16 bytes two-key triple) and one
// block through them. OpenSSL 3 marks this interface deprecated; it is the
// peer all the same.
#pragma once

#include <openssl/des.h>

#include <cstdint>
#include <cstring>

namespace velmorantix::bench {

class OpenSslDes {
public:
    OpenSslDes(const std::uint8_t* key, bool triple) : triple_(triple) {
        DES_cblock block;
        std::memcpy(block, key, 8);
        DES_set_key_unchecked(&block, &k1_);
        if (triple) {
            std::memcpy(block, key + 8, 8);
            DES_set_key_unchecked(&block, &k2_);
        }
    }

    // enc is DES_ENCRYPT or DES_DECRYPT.
    void block(const std::uint8_t* in, std::uint8_t* out, int enc) {
        // const_DES_cblock is not const in OpenSSL 3; the input is only read.
        auto* src = reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(in));
        auto* dst = reinterpret_cast<DES_cblock*>(out);
        if (triple_) {
            DES_ecb3_encrypt(src, dst, &k1_, &k2_, &k1_, enc);
        } else {
            DES_ecb_encrypt(src, dst, &k1_, enc);
        }
    }

private:
    // Left unset, as a caller of OpenSSL leaves them: DES_set_key_unchecked
    // writes every word it reads (k2_ in triple mode only).
    DES_key_schedule k1_;
    DES_key_schedule k2_;
    bool triple_;
};

} // namespace velmorantix::bench
