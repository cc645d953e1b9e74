// A minimal host of the module: loads it (dlopen, or LoadLibraryExW on
// Windows), finds the cipher
// service through the plugin, encrypts a line under a fresh random key, shows
// the ciphertext as Base64 and decrypts it back.
//
//   velmorantix_example_host MODULE_PATH [TEXT]

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "velmorantix/module_library.hpp"
#include "velmorantix/velmorantix.hpp"

// Runs one round trip through the module and reports it in the exit status: 2 for bad usage or a
// failed setup, 1 when a cipher step fails, 0 on success. The service is reached through the
// plugin, so it is used only before the plugin is released, and every return after the plugin is
// created releases it first.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE_PATH [TEXT]\n", argv[0]);
        return 2;
    }
    const std::string text = argc > 2 ? argv[2] : "Now is the time for all ";

    velmorantix::host::ModuleLibrary module(argv[1]);
    if (!module) {
        std::fprintf(stderr, "cannot load module: %s\n", module.error().c_str());
        return 2;
    }
    const velmorantix::CreatePluginFn create = module.createPlugin();
    velmorantix::IBasePlugin* plugin = create != nullptr ? create() : nullptr;
    if (plugin == nullptr) {
        std::fprintf(stderr, "module has no usable CreatePlugin\n");
        return 2;
    }
    std::printf("plugin   %s %s version %d\n", plugin->GetName(), plugin->GetGuid(),
                plugin->GetVersion());

    velmorantix::IBaseInterface* found = nullptr;
    if (!plugin->QueryService(velmorantix::CRYPT_SERVICE_ID, &found)) {
        std::fprintf(stderr, "no cipher service (code %d)\n", plugin->GetLastErrorCode());
        plugin->Release();
        return 2;
    }
    auto* service = static_cast<velmorantix::ICryptService*>(found);

    // A fresh 16-byte key (triple mode) for each run: nothing secret is built in.
    std::random_device entropy;
    std::uint8_t key[16];
    // Each draw is wider than a byte; the cast keeps its low 8 bits.
    for (auto& byte : key) {
        byte = static_cast<std::uint8_t>(entropy());
    }

    const auto* plain = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // A null output makes this a size query: the length rounded up to whole 8-byte blocks, so 5
    // bytes give 8 and the default text's 24 stay 24. An empty TEXT gives -1 and ends the run
    // below.
    const std::int32_t size = service->Encrypt(plain, length, nullptr, key, sizeof key);
    if (size <= 0) {
        std::fprintf(stderr, "size query failed (%d)\n", size);
        plugin->Release();
        return 1;
    }
    std::vector<std::uint8_t> cipher(static_cast<std::size_t>(size));
    // Decryption writes whole blocks, padding included, so this needs the ciphertext's size, not
    // the text's.
    std::vector<std::uint8_t> back(cipher.size());
    int status = 0;
    if (service->Encrypt(plain, length, cipher.data(), key, sizeof key) != 0) {
        std::fprintf(stderr, "encryption failed\n");
        status = 1;
    } else {
        const std::string encoded =
            service->Base64Encode(std::string(cipher.begin(), cipher.end()));
        const std::string decoded = service->Base64Decode(encoded);
        std::printf("text     \"%s\" (%d bytes)\n", text.c_str(), length);
        std::printf("base64   %s (%d bytes of ciphertext)\n", encoded.c_str(), size);
        // The size test must come first: Decrypt is told to read size bytes from decoded. Only the
        // text's own bytes are compared, as zero padding may follow them.
        if (decoded.size() != cipher.size() ||
            service->Decrypt(reinterpret_cast<const std::uint8_t*>(decoded.data()), size,
                             back.data(), key, sizeof key) != 0 ||
            std::memcmp(back.data(), plain, text.size()) != 0) {
            std::fprintf(stderr, "round trip failed\n");
            status = 1;
        } else {
            // The precision bounds the print, because a text that fills its last block leaves no
            // terminating zero in the buffer.
            std::printf("back     \"%.*s\"\n", static_cast<int>(length),
                        reinterpret_cast<const char*>(back.data()));
        }
    }
    std::memset(key, 0, sizeof key);
    plugin->Release();
    return status;
}
