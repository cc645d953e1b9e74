// Fuzzes Encrypt and Decrypt with arbitrary keys, key lengths and data, and
// lengths both consistent with the buffers and adversarial. Checks every
// result code against the rules, that a failed call leaves its output
// untouched, that decryption undoes encryption, that the output equals the
// reference engine's on every implementation, and that input and output
// overlapping by some distance give the same bytes.

#include <climits>

#include "cipher/des_cipher.hpp"
#include "dispatch/implementation.hpp"
#include "fuzz_support.hpp"
#include "reference/reference_des_cipher.hpp"

namespace {

using velmorantix::kMaxBufferLength;
using velmorantix::fuzz::Reader;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCanary = 0xA5;

std::int32_t PaddedSize(std::int32_t n) {
    return (n + 7) / 8 * 8;
}

std::int32_t ExpectedEncrypt(bool inNull, std::int32_t inLen, bool outNull, bool keyNull,
                             std::int32_t keyLen) {
    if (inLen <= 0 || inLen > kMaxBufferLength) {
        return -1;
    }
    if (outNull) {
        return PaddedSize(inLen);
    }
    return inNull || keyNull || keyLen < 0 ? -1 : 0;
}

std::int32_t ExpectedDecrypt(bool inNull, std::int32_t inLen, bool outNull, bool keyNull,
                             std::int32_t keyLen) {
    if (inNull || outNull || keyNull || keyLen < 0 || inLen <= 0 || inLen % 8 != 0) {
        return -1;
    }
    return 0;
}

std::int32_t AdversarialLength(Reader& r, std::size_t available) {
    const auto n = static_cast<std::int32_t>(available);
    switch (r.Byte() % 12) {
    case 0:
        return 0;
    case 1:
        return -static_cast<std::int32_t>(r.Byte() % 16) - 1;
    case 2:
        return INT_MIN + r.Byte();
    case 3:
        return INT_MAX - r.Byte();
    case 4:
        return kMaxBufferLength - r.Byte() % 8;
    case 5:
        return kMaxBufferLength + 1 + r.Byte() % 7;
    case 6:
        return n + 1 + r.Byte() % 7;
    case 7:
        return n > 0 ? n - 1 - r.Byte() % (n < 8 ? n : 8) : 0;
    default:
        return r.Int32();
    }
}

bool Untouched(const Bytes& b) {
    for (std::uint8_t v : b) {
        if (v != kCanary) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    velmorantix::ICryptService* service = velmorantix::fuzz::Service();

    const std::uint8_t flags = r.Byte();
    const bool decrypt = flags & 1;
    std::int32_t keyLen;
    switch ((flags >> 1) & 3) {
    case 0:
    case 1:
        keyLen = r.Byte() % 21;
        break;
    case 2:
        keyLen = r.Int32();
        break;
    default:
        keyLen = -1 - (r.Byte() & 0x7F);
        break;
    }
    const bool keyNull = (flags & 0x18) == 0x18;
    const bool inNull = (flags & 0x60) == 0x60;
    const bool outNull = (flags & 0x80) && (flags & 0x08);
    const bool adversarial = (flags & 0x06) == 0x04 || (flags & 0x40);

    // The key buffer is exactly as long as what the module may read, so any
    // read beyond it is caught by the sanitizers.
    const std::size_t keyBytes =
        keyLen > 0 ? static_cast<std::size_t>(keyLen < 16 ? keyLen : 16) : 1;
    const Bytes key = r.Take(keyBytes);
    std::int32_t inLen = 0;
    const std::uint8_t lengthChoice = r.Byte();
    const Bytes plain = r.Rest();
    if (plain.size() > 1 << 16) {
        return 0;
    }
    const auto available = static_cast<std::int32_t>(plain.size());
    Reader lengths(&lengthChoice, 1);
    inLen = adversarial ? AdversarialLength(lengths, plain.size()) : available;

    const std::uint8_t* inArg = inNull ? nullptr : plain.data();
    const std::uint8_t* keyArg = keyNull ? nullptr : key.data();
    std::int32_t expected = decrypt ? ExpectedDecrypt(inNull, inLen, outNull, keyNull, keyLen)
                                    : ExpectedEncrypt(inNull, inLen, outNull, keyNull, keyLen);
    // A call that would succeed with a length beyond the buffer is the
    // caller's fault, not the module's: use the real length instead.
    if (expected == 0 && inLen > available) {
        inLen = available;
        expected = decrypt ? ExpectedDecrypt(inNull, inLen, outNull, keyNull, keyLen)
                           : ExpectedEncrypt(inNull, inLen, outNull, keyNull, keyLen);
    }
    if (plain.empty()) {
        inArg = inNull ? nullptr : &lengthChoice; // never null by accident
    }

    const std::size_t outSize =
        expected == 0 ? static_cast<std::size_t>(decrypt ? inLen : PaddedSize(inLen)) : 64;
    Bytes out(outSize, kCanary);
    std::uint8_t* outArg = outNull ? nullptr : out.data();
    const std::int32_t result = decrypt ? service->Decrypt(inArg, inLen, outArg, keyArg, keyLen)
                                        : service->Encrypt(inArg, inLen, outArg, keyArg, keyLen);
    FUZZ_CHECK(result == expected);
    if (result != 0) {
        FUZZ_CHECK(Untouched(out));
        return 0;
    }

    // The reference engine gives the same bytes.
    Bytes oracle(out.size());
    velmorantix::testing::ReferenceDesCipher reference;
    FUZZ_CHECK((decrypt
                    ? reference.DecryptBuffer(inArg, inLen, oracle.data(), keyArg, keyLen)
                    : reference.EncryptPadded(inArg, inLen, oracle.data(), keyArg, keyLen)) == 0);
    FUZZ_CHECK(oracle == out);

    // Every implementation the engine has, forced one after the other.
    namespace dispatch = velmorantix::dispatch;
    for (const auto implementation : dispatch::kAllImplementations) {
        if (!dispatch::IsSupported(implementation)) {
            continue;
        }
        dispatch::ForceForTesting(implementation);
        Bytes path(out.size(), kCanary);
        velmorantix::CDesCipher engine;
        FUZZ_CHECK((decrypt
                        ? engine.DecryptBuffer(inArg, inLen, path.data(), keyArg, keyLen)
                        : engine.EncryptPadded(inArg, inLen, path.data(), keyArg, keyLen)) == 0);
        FUZZ_CHECK(path == out);
    }
    dispatch::ResetForTesting();

    // Input and output in one buffer, the output some bytes after or before
    // the input: the bytes of separate buffers.
    {
        const std::size_t distance = 1 + (lengthChoice ^ flags) % 40;
        const bool outAfterIn = (lengthChoice & 0x80) != 0;
        Bytes shared(distance + out.size() + 8, kCanary);
        std::uint8_t* sharedIn = shared.data() + (outAfterIn ? 0 : distance);
        std::uint8_t* sharedOut = shared.data() + (outAfterIn ? distance : 0);
        std::memcpy(sharedIn, inArg, static_cast<std::size_t>(inLen));
        FUZZ_CHECK((decrypt ? service->Decrypt(sharedIn, inLen, sharedOut, keyArg, keyLen)
                            : service->Encrypt(sharedIn, inLen, sharedOut, keyArg, keyLen)) == 0);
        FUZZ_CHECK(std::memcmp(sharedOut, out.data(), out.size()) == 0);
    }

    const auto n = static_cast<std::size_t>(inLen);
    Bytes back(out.size(), kCanary);
    if (decrypt) {
        // Codebook mode on whole blocks is a bijection: encrypting the
        // plaintext gives the ciphertext back.
        FUZZ_CHECK(service->Encrypt(out.data(), inLen, back.data(), keyArg, keyLen) == 0);
        FUZZ_CHECK(std::memcmp(back.data(), plain.data(), n) == 0);
    } else {
        FUZZ_CHECK(service->Decrypt(out.data(), static_cast<std::int32_t>(out.size()), back.data(),
                                    keyArg, keyLen) == 0);
        FUZZ_CHECK(std::memcmp(back.data(), plain.data(), n) == 0);
        for (std::size_t i = n; i < back.size(); ++i) {
            FUZZ_CHECK(back[i] == 0);
        }
        // In place gives the same ciphertext.
        Bytes inPlace = plain;
        inPlace.resize(out.size(), 0xEE);
        FUZZ_CHECK(service->Encrypt(inPlace.data(), inLen, inPlace.data(), keyArg, keyLen) == 0);
        FUZZ_CHECK(inPlace == out);
    }
    return 0;
}
