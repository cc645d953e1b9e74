// Encrypt and Decrypt through the service, single and two-key triple mode,
// with a fresh key schedule every call, against OpenSSL's table-driven DES
// (DES_ecb_encrypt / DES_ecb3_encrypt, same block count and key schedule per
// call), BearSSL's constant-time des_ct, nettle's and libgcrypt's DES where
// they are installed (each with a key schedule per call), and the
// project's one-byte-per-bit reference engine, in one run. "portable",
// "avx2" and "avx512" are the engine linked in, forced onto one code path
// (each where this machine runs it). "memcpy" copies the same bytes, the
// bound where memory rather than the cipher sets the pace.

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#if defined(VELMORANTIX_BENCH_BEARSSL)
#include <bearssl_block.h>
#endif
#if defined(VELMORANTIX_BENCH_NETTLE)
#include <nettle/des.h>
#endif
#if defined(VELMORANTIX_BENCH_GCRYPT)
#include <gcrypt.h>
#endif

#include "cipher/des_cipher.hpp"
#include "dispatch/implementation.hpp"
#include "openssl_des.hpp"
#include "ratio_reporter.hpp"
#include "reference/reference_des_cipher.hpp"
#include "velmorantix/host.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Call = std::function<void(const Bytes& in, Bytes& out, const Bytes& key)>;

velmorantix::ICryptService* Service() {
    static velmorantix::host::Module module(VELMORANTIX_MODULE_PATH);
    return module.cipher().raw();
}

void OpenSsl(const Bytes& in, Bytes& out, const Bytes& key, bool triple, int enc) {
    velmorantix::bench::OpenSslDes des(key.data(), triple);
    for (std::size_t i = 0; i < in.size(); i += 8) {
        des.block(in.data() + i, out.data() + i, enc);
    }
}

#if defined(VELMORANTIX_BENCH_BEARSSL)
// des_ct has no public ECB interface: each block is a CBC message of its own
// with a zero IV, which is its ECB transform.
void BearSsl(const Bytes& in, Bytes& out, const Bytes& key, bool decrypt) {
    std::memcpy(out.data(), in.data(), in.size());
    if (decrypt) {
        br_des_ct_cbcdec_keys keys;
        br_des_ct_cbcdec_init(&keys, key.data(), key.size());
        for (std::size_t i = 0; i < out.size(); i += 8) {
            std::uint8_t iv[8] = {};
            br_des_ct_cbcdec_run(&keys, iv, out.data() + i, 8);
        }
    } else {
        br_des_ct_cbcenc_keys keys;
        br_des_ct_cbcenc_init(&keys, key.data(), key.size());
        for (std::size_t i = 0; i < out.size(); i += 8) {
            std::uint8_t iv[8] = {};
            br_des_ct_cbcenc_run(&keys, iv, out.data() + i, 8);
        }
    }
}
#endif

#if defined(VELMORANTIX_BENCH_NETTLE)
// nettle's table-driven DES; two-key triple mode is its three-key form with
// the first key again as the third.
void Nettle(const Bytes& in, Bytes& out, const Bytes& key, bool triple, bool decrypt) {
    if (triple) {
        std::uint8_t keys[24];
        std::memcpy(keys, key.data(), 16);
        std::memcpy(keys + 16, key.data(), 8);
        des3_ctx ctx;
        des3_set_key(&ctx, keys);
        (decrypt ? des3_decrypt : des3_encrypt)(&ctx, in.size(), out.data(), in.data());
    } else {
        des_ctx ctx;
        des_set_key(&ctx, key.data());
        (decrypt ? des_decrypt : des_encrypt)(&ctx, in.size(), out.data(), in.data());
    }
}
#endif

#if defined(VELMORANTIX_BENCH_GCRYPT)
// libgcrypt's DES in ECB mode: one handle for the run, a key schedule every
// call (gcry_cipher_setkey), as the others have.
void Gcrypt(const Bytes& in, Bytes& out, const Bytes& key, bool triple, bool decrypt) {
    static gcry_cipher_hd_t single = [] {
        gcry_check_version(nullptr);
        gcry_cipher_hd_t h = nullptr;
        gcry_cipher_open(&h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0);
        return h;
    }();
    static gcry_cipher_hd_t three = [] {
        gcry_cipher_hd_t h = nullptr;
        gcry_cipher_open(&h, GCRY_CIPHER_3DES, GCRY_CIPHER_MODE_ECB, 0);
        return h;
    }();
    gcry_cipher_hd_t h = triple ? three : single;
    if (triple) {
        std::uint8_t keys[24];
        std::memcpy(keys, key.data(), 16);
        std::memcpy(keys + 16, key.data(), 8);
        gcry_cipher_setkey(h, keys, sizeof keys);
    } else {
        gcry_cipher_setkey(h, key.data(), 8);
    }
    if (decrypt) {
        gcry_cipher_decrypt(h, out.data(), out.size(), in.data(), in.size());
    } else {
        gcry_cipher_encrypt(h, out.data(), out.size(), in.data(), in.size());
    }
}
#endif

// One call of an engine with the module's EncryptPadded / DecryptBuffer.
template <typename Cipher>
void Transform(Cipher& cipher, bool decrypt, const Bytes& in, Bytes& out, const Bytes& key) {
    const auto n = static_cast<std::int32_t>(in.size());
    const auto k = static_cast<std::int32_t>(key.size());
    if (decrypt) {
        cipher.DecryptBuffer(in.data(), n, out.data(), key.data(), k);
    } else {
        cipher.EncryptPadded(in.data(), n, out.data(), key.data(), k);
    }
}

// The engine on one code path, chosen once before timing starts (the
// choice itself asks the processor, which is slow).
Call Engine(velmorantix::dispatch::Implementation implementation, bool decrypt) {
    return [implementation, decrypt, chosen = false](const Bytes& in, Bytes& out,
                                                     const Bytes& key) mutable {
        if (!chosen) {
            velmorantix::dispatch::ForceForTesting(implementation);
            chosen = true;
        }
        velmorantix::CDesCipher cipher;
        Transform(cipher, decrypt, in, out, key);
    };
}

void Run(benchmark::State& state, const Call& call, std::size_t keyLength) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(static_cast<unsigned>(n));
    Bytes in(n), out(n), key(keyLength);
    for (auto& b : in) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (auto& b : key) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (auto _ : state) {
        call(in, out, key);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void Register() {
    for (const bool triple : {false, true}) {
        const std::size_t keyLength = triple ? 16 : 8;
        for (const bool decrypt : {false, true}) {
            const std::string op =
                std::string(decrypt ? "decrypt" : "encrypt") + (triple ? "3" : "1");
            std::vector<std::pair<std::string, Call>> subjects = {
                {"openssl",
                 [=](const Bytes& in, Bytes& out, const Bytes& key) {
                     OpenSsl(in, out, key, triple, decrypt ? DES_DECRYPT : DES_ENCRYPT);
                 }},
                {"service",
                 [=](const Bytes& in, Bytes& out, const Bytes& key) {
                     const auto n = static_cast<std::int32_t>(in.size());
                     const auto k = static_cast<std::int32_t>(key.size());
                     if (decrypt) {
                         Service()->Decrypt(in.data(), n, out.data(), key.data(), k);
                     } else {
                         Service()->Encrypt(in.data(), n, out.data(), key.data(), k);
                     }
                 }},
                {"reference",
                 [=](const Bytes& in, Bytes& out, const Bytes& key) {
                     velmorantix::testing::ReferenceDesCipher cipher;
                     Transform(cipher, decrypt, in, out, key);
                 }},
                {"memcpy",
                 [](const Bytes& in, Bytes& out, const Bytes& /*key*/) {
                     std::memcpy(out.data(), in.data(), in.size());
                 }},
            };
            for (const auto implementation : velmorantix::dispatch::kAllImplementations) {
                if (velmorantix::dispatch::IsSupported(implementation)) {
                    subjects.emplace_back(velmorantix::dispatch::NameOf(implementation),
                                          Engine(implementation, decrypt));
                }
            }
#if defined(VELMORANTIX_BENCH_BEARSSL)
            subjects.emplace_back("bearssl", [=](const Bytes& in, Bytes& out, const Bytes& key) {
                BearSsl(in, out, key, decrypt);
            });
#endif
#if defined(VELMORANTIX_BENCH_NETTLE)
            subjects.emplace_back("nettle", [=](const Bytes& in, Bytes& out, const Bytes& key) {
                Nettle(in, out, key, triple, decrypt);
            });
#endif
#if defined(VELMORANTIX_BENCH_GCRYPT)
            subjects.emplace_back("libgcrypt", [=](const Bytes& in, Bytes& out, const Bytes& key) {
                Gcrypt(in, out, key, triple, decrypt);
            });
#endif
            for (const auto& [name, call] : subjects) {
                auto* b = benchmark::RegisterBenchmark(
                    (op + "/" + name).c_str(),
                    [call = call, keyLength](benchmark::State& s) { Run(s, call, keyLength); });
                // The curve: the compact forms (up to 32 bytes scalar, 128 on
                // AVX2 in single mode and 96 in triple: a lone block, pairs,
                // an odd block beside pairs, a group of twelve and more after
                // it; up to 1 KiB on AVX-512, one block past it a batch), a
                // part-filled batch, one whole AVX2 batch (2 KiB) and one
                // block past it, an AVX-512 batch of single words (4 KiB)
                // and one whole (8 KiB) and one block past it, then bulk
                // sizes up to where memory traffic counts.
                for (std::int64_t size : {8,
                                          16,
                                          24,
                                          32,
                                          40,
                                          64,
                                          96,
                                          104,
                                          128,
                                          256,
                                          1 << 10,
                                          (1 << 10) + 8,
                                          2 << 10,
                                          (2 << 10) + 8,
                                          4 << 10,
                                          8 << 10,
                                          (8 << 10) + 8,
                                          64 << 10,
                                          1 << 20,
                                          16 << 20}) {
                    // The reference engine is too slow for the large sizes.
                    if (name != "reference" || size <= (4 << 10)) {
                        b->Arg(size);
                    }
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> peers = {"openssl"};
#if defined(VELMORANTIX_BENCH_BEARSSL)
    peers.emplace_back("bearssl");
#endif
#if defined(VELMORANTIX_BENCH_NETTLE)
    peers.emplace_back("nettle");
#endif
#if defined(VELMORANTIX_BENCH_GCRYPT)
    peers.emplace_back("libgcrypt");
#endif
    return velmorantix::bench::RunWithRatios(argc, argv, Register, std::move(peers));
}
