/*
 * Gives the tests one loaded module per process and a new plugin per test, plus helpers that turn
 * the service's pointer-and-length calls into byte vectors. The host resolves the creation
 * function once, and the fixture uses it to obtain a plugin and then its cipher service. The
 * encrypt and decrypt helpers pass the service's result code through an optional pointer.
 */
#include "support/module_host.hpp"

#include <stdexcept>

namespace velmorantix::testing {

ModuleHost& ModuleHost::Instance() {
    // Never unloaded, so what the sanitizers and valgrind report at exit
    // still names the module's functions.
    static ModuleHost* const host = new ModuleHost;
    return *host;
}

// A throw here leaves the static in Instance uninitialised, so the next call tries the load again.
ModuleHost::ModuleHost() : library_(VELMORANTIX_MODULE_PATH) {
    if (!library_) {
        throw std::runtime_error(library_.error());
    }
    create_ = library_.createPlugin();
    if (create_ == nullptr) {
        throw std::runtime_error(library_.error());
    }
}

void PluginTest::SetUp() {
    plugin = ModuleHost::Instance().CreatePlugin();
    // A failed ASSERT returns from SetUp at once, yet gtest still runs TearDown, hence the null
    // check there.
    ASSERT_NE(plugin, nullptr);
    IBaseInterface* found = nullptr;
    ASSERT_TRUE(plugin->QueryService(CRYPT_SERVICE_ID, &found));
    // The cast has no runtime check; it relies on the id asked for above.
    service = static_cast<ICryptService*>(found);
    ASSERT_NE(service, nullptr);
}

void PluginTest::TearDown() {
    if (plugin != nullptr) {
        plugin->Release();
    }
}

namespace {

// An empty vector's data() may be null, which the module rightly refuses; an
// empty key is a real pointer with length 0.
const std::uint8_t* KeyPointer(const Bytes& key) {
    static const std::uint8_t none = 0;
    return key.empty() ? &none : key.data();
}

} // namespace

// The first call passes a null output to learn the size; a result of zero or less goes to status
// and yields an empty vector.
Bytes EncryptBytes(ICryptService* service, const Bytes& plain, const Bytes& key,
                   std::int32_t* status) {
    const auto length = static_cast<std::int32_t>(plain.size());
    const auto keyLength = static_cast<std::int32_t>(key.size());
    const std::int32_t size =
        service->Encrypt(plain.data(), length, nullptr, KeyPointer(key), keyLength);
    if (size <= 0) {
        if (status != nullptr) {
            *status = size;
        }
        return {};
    }
    Bytes out(static_cast<std::size_t>(size));
    const std::int32_t code =
        service->Encrypt(plain.data(), length, out.data(), KeyPointer(key), keyLength);
    if (status != nullptr) {
        *status = code;
    }
    return out;
}

Bytes DecryptBytes(ICryptService* service, const Bytes& cipher, const Bytes& key,
                   std::int32_t* status) {
    // No size query here: the output is as long as the ciphertext and comes back untrimmed.
    Bytes out(cipher.size());
    const std::int32_t code =
        service->Decrypt(cipher.data(), static_cast<std::int32_t>(cipher.size()), out.data(),
                         KeyPointer(key), static_cast<std::int32_t>(key.size()));
    if (status != nullptr) {
        *status = code;
    }
    return out;
}

Bytes FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex length: " + hex);
    }
    Bytes bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        // High half first: 0xAF gives digits 10 and 15, "af".
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

Bytes FromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace velmorantix::testing
