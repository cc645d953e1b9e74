// Base64 encode and decode through the service (the path the module picks),
// through each implementation directly, and through OpenSSL's EVP codec into
// a freshly sized string, all in one run; and, as the floor any codec call
// stands on, a memcpy of the binary side (the encoder's input, the
// decoder's output) into a freshly sized string.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "codec/base64.hpp"
#include "dispatch/implementation.hpp"
#include "ratio_reporter.hpp"
#include "velmorantix/host.hpp"

namespace {

using velmorantix::dispatch::Implementation;

// The generator is seeded with the length, so a given n yields the same bytes on each call and the
// subjects at one size all work on identical input.
std::string RandomBytes(std::size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// The module object is built on the first call and reused afterwards, so loading it falls into the
// untimed warm-up call in Encode or Decode and not into the measured loop.
velmorantix::ICryptService* Service() {
    static velmorantix::host::Module module(VELMORANTIX_MODULE_PATH);
    return module.cipher().raw();
}

std::string OpenSslEncode(const std::string& bytes) {
    std::string text;
    // Each started group of three bytes becomes four characters: 16 bytes give (16 + 2) / 3 * 4 =
    // 24.
    const std::size_t size = (bytes.size() + 2) / 3 * 4;
    // EVP_EncodeBlock writes a NUL after the text, hence the one extra byte of room. Its return
    // value leaves the NUL out, so the string ends up with 24 characters for 16 bytes.
    text.resize_and_overwrite(size + 1, [&](char* out, std::size_t) {
        return static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out),
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())));
    });
    return text;
}

std::string OpenSslDecode(const std::string& text) {
    std::string bytes;
    // The room is the full three bytes for every four characters. EVP_DecodeBlock counts padding
    // as zero bytes, so the 24 characters made from 16 bytes come back as 18 bytes.
    bytes.resize_and_overwrite(text.size() / 4 * 3, [&](char* out, std::size_t) {
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        // A negative result means the text was refused. It becomes an empty string, because cast
        // to an unsigned size it would exceed the room given to resize_and_overwrite.
        return static_cast<std::size_t>(n < 0 ? 0 : n);
    });
    return bytes;
}

// The bytes copied into a freshly sized string, as a caller copies a buffer.
std::string Copy(const char* from, std::size_t n) {
    std::string to;
    to.resize_and_overwrite(n, [&](char* out, std::size_t) {
        std::memcpy(out, from, n);
        return n;
    });
    return to;
}

std::string MemcpyEncodeSide(const std::string& bytes) {
    return Copy(bytes.data(), bytes.size());
}

// As many bytes as the text decodes to.
std::string MemcpyDecodeSide(const std::string& text) {
    return Copy(text.data(), text.size() / 4 * 3);
}

template <typename Codec> void Encode(benchmark::State& state, Codec codec) {
    const std::string bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(codec(bytes)); // warm up (and make any one-off choice)
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <typename Codec> void Decode(benchmark::State& state, Codec codec) {
    // The text comes from OpenSslEncode whichever decoder is measured, so all decoders read the
    // same characters.
    const std::string text = OpenSslEncode(RandomBytes(static_cast<std::size_t>(state.range(0))));
    benchmark::DoNotOptimize(codec(text));
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec(text));
    }
    // Throughput counts the bytes read, which here are characters: a size argument of 1024 means
    // 1368 characters per iteration, whereas Encode counts 1024.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One implementation, chosen once before timing starts (the choice itself
// asks the processor, which is slow).
auto Internal(Implementation implementation, bool decode) {
    // The chosen flag lives in the closure. Encode and Decode take the codec by value, so each run
    // starts from a copy with the flag still false and forces its implementation again in the
    // warm-up call, even if another subject ran in between.
    return [implementation, decode, chosen = false](const std::string& s) mutable {
        if (!chosen) {
            velmorantix::dispatch::ForceForTesting(implementation);
            chosen = true;
        }
        const velmorantix::CBase64 codec;
        return decode ? codec.Decode(s) : codec.Encode(s);
    };
}

void Register() {
    const auto service = [](bool decode) {
        return [decode](const std::string& s) {
            return decode ? Service()->Base64Decode(s) : Service()->Base64Encode(s);
        };
    };
    struct Subject {
        std::string name;
        std::function<std::string(const std::string&)> encode, decode;
    };
    std::vector<Subject> subjects = {
        {"openssl", OpenSslEncode, OpenSslDecode},
        {"memcpy", MemcpyEncodeSide, MemcpyDecodeSide},
        {"service", service(false), service(true)},
        {"portable", Internal(Implementation::Portable, false),
         Internal(Implementation::Portable, true)},
    };
    for (const Implementation path : {Implementation::Avx2, Implementation::Avx512}) {
        if (velmorantix::dispatch::IsSupported(path)) {
            const std::string name(velmorantix::dispatch::NameOf(path));
            subjects.push_back({name, Internal(path, false), Internal(path, true)});
        }
    }
    // From a short string to where memory traffic counts.
    const std::int64_t sizes[] = {16, 64, 256, 1 << 10, 16 << 10, 64 << 10, 1 << 20, 16 << 20};
    for (const Subject& s : subjects) {
        auto* encode =
            benchmark::RegisterBenchmark((std::string("encode/") + s.name).c_str(),
                                         [f = s.encode](benchmark::State& st) { Encode(st, f); });
        auto* decode =
            benchmark::RegisterBenchmark((std::string("decode/") + s.name).c_str(),
                                         [f = s.decode](benchmark::State& st) { Decode(st, f); });
        for (const std::int64_t size : sizes) {
            encode->Arg(size);
            decode->Arg(size);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    return velmorantix::bench::RunWithRatios(argc, argv, Register, {"openssl", "memcpy"});
}
