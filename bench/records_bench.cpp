// Many small records under one key: one million records of 8, 16 and 40
// bytes, each its own message (its own zero fill), single and two-key
// triple mode, both directions. The peer is OpenSSL's per-record loop (one
// key schedule, DES_ecb_encrypt / DES_ecb3_encrypt for each block of each
// record); beside it a loop of velmorantix_encrypt calls and the records
// interface of the C library and of the wrapper, and the engine's own time
// for the same blocks in one call. Records per second are reported as
// items.

#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "openssl_des.hpp"
#include "ratio_reporter.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kRecords = 1000000;

struct Batch {
    Bytes data;
    std::vector<std::uint64_t> offsets;
    Bytes out;
    std::vector<std::uint64_t> outOffsets;
};

velmorantix_module* CModule() {
    static velmorantix_module* module = [] {
        velmorantix_module* m = nullptr;
        velmorantix_open(VELMORANTIX_MODULE_PATH, &m);
        return m;
    }();
    return module;
}

const velmorantix::host::Cipher& Wrapper() {
    static const velmorantix::host::Module module(VELMORANTIX_MODULE_PATH);
    static const velmorantix::host::Cipher cipher = module.cipher();
    return cipher;
}

// The records to work on: plaintext of `length` bytes each, or (to decrypt)
// its ciphertext, whole blocks each.
Batch MakeBatch(std::size_t length, bool decrypt, const Bytes& key) {
    std::mt19937 rng(1);
    Batch b;
    const std::size_t stored = decrypt ? (length + 7) / 8 * 8 : length;
    b.data.resize(kRecords * stored);
    for (auto& byte : b.data) {
        byte = static_cast<std::uint8_t>(rng() | 1);
    }
    b.offsets.resize(kRecords + 1);
    for (std::size_t i = 0; i <= kRecords; ++i) {
        b.offsets[i] = i * stored;
    }
    if (decrypt) {
        b.data = Wrapper().encryptRecords(b.data, b.offsets, key).data;
    }
    b.out.resize(kRecords * ((length + 7) / 8 * 8));
    b.outOffsets.resize(kRecords + 1);
    return b;
}

void OpenSsl(Batch& b, const Bytes& key, bool triple, bool decrypt) {
    velmorantix::bench::OpenSslDes des(key.data(), triple);
    const int enc = decrypt ? DES_DECRYPT : DES_ENCRYPT;
    std::uint64_t at = 0;
    for (std::size_t r = 0; r < kRecords; ++r) {
        const std::size_t n = b.offsets[r + 1] - b.offsets[r];
        const std::uint8_t* in = b.data.data() + b.offsets[r];
        b.outOffsets[r] = at;
        for (std::size_t i = 0; i < n; i += 8) {
            std::uint8_t block[8] = {};
            std::memcpy(block, in + i, std::min<std::size_t>(8, n - i));
            des.block(block, b.out.data() + at, enc);
            at += 8;
        }
    }
    b.outOffsets[kRecords] = at;
}

void CLoop(Batch& b, const Bytes& key, bool decrypt) {
    std::uint64_t at = 0;
    for (std::size_t r = 0; r < kRecords; ++r) {
        const std::size_t n = b.offsets[r + 1] - b.offsets[r];
        std::size_t written = 0;
        const std::uint8_t* in = b.data.data() + b.offsets[r];
        if (decrypt) {
            velmorantix_decrypt(CModule(), in, n, key.data(), key.size(), 0, b.out.data() + at,
                                b.out.size() - at, &written);
        } else {
            velmorantix_encrypt(CModule(), in, n, key.data(), key.size(), b.out.data() + at,
                                b.out.size() - at, &written);
        }
        b.outOffsets[r] = at;
        at += written;
    }
    b.outOffsets[kRecords] = at;
}

void CRecords(Batch& b, const Bytes& key, bool decrypt) {
    std::size_t written = 0;
    if (decrypt) {
        velmorantix_decrypt_records(CModule(), b.data.data(), b.offsets.data(), kRecords,
                                    key.data(), key.size(), 0, b.out.data(), b.out.size(),
                                    b.outOffsets.data(), &written);
    } else {
        velmorantix_encrypt_records(CModule(), b.data.data(), b.offsets.data(), kRecords,
                                    key.data(), key.size(), b.out.data(), b.out.size(),
                                    b.outOffsets.data(), &written);
    }
}

void WrapperRecords(Batch& b, const Bytes& key, bool decrypt) {
    if (decrypt) {
        Wrapper().decryptRecordsInto(b.data, b.offsets, key, b.out, b.outOffsets);
    } else {
        Wrapper().encryptRecordsInto(b.data, b.offsets, key, b.out, b.outOffsets);
    }
}

// What the engine alone takes for the same blocks in one call: the bound a
// batch of records can come to. In place both ways, on the output buffer
// (its bytes are as good as any: ECB takes the same time for all), so the
// two directions move the same memory.
void OneCall(Batch& b, const Bytes& key, bool decrypt) {
    const auto n = static_cast<std::int32_t>(b.out.size());
    auto* service = Wrapper().raw();
    const auto k = static_cast<std::int32_t>(key.size());
    if (decrypt) {
        service->Decrypt(b.out.data(), n, b.out.data(), key.data(), k);
    } else {
        service->Encrypt(b.out.data(), n, b.out.data(), key.data(), k);
    }
}

using Form = std::function<void(Batch&, const Bytes&, bool)>;

void Register() {
    for (const bool triple : {false, true}) {
        const Bytes key = triple ? Bytes(16, 0x5A) : Bytes(8, 0x5A);
        for (const bool decrypt : {false, true}) {
            const std::string op =
                std::string(decrypt ? "decrypt" : "encrypt") + (triple ? "3" : "1");
            const std::vector<std::pair<std::string, Form>> forms = {
                {"openssl",
                 [triple](Batch& b, const Bytes& k, bool d) { OpenSsl(b, k, triple, d); }},
                {"c-loop", CLoop},
                {"c-records", CRecords},
                {"wrapper-records", WrapperRecords},
                {"one-call", OneCall},
            };
            for (const auto& [name, form] : forms) {
                auto* bench = benchmark::RegisterBenchmark(
                    (op + "/" + name).c_str(), [form = form, key, decrypt](benchmark::State& s) {
                        Batch batch = MakeBatch(static_cast<std::size_t>(s.range(0)), decrypt, key);
                        for (auto _ : s) {
                            form(batch, key, decrypt);
                            benchmark::DoNotOptimize(batch.out.data());
                            benchmark::ClobberMemory();
                        }
                        s.SetItemsProcessed(static_cast<std::int64_t>(s.iterations() * kRecords));
                    });
                bench->Arg(8)->Arg(16)->Arg(40)->Unit(benchmark::kMillisecond);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return velmorantix::bench::RunWithRatios(argc, argv, Register, {"openssl"});
}
