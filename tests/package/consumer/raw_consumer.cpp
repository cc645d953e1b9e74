// A C++17 host of the raw interfaces: loads the installed module with
// dlopen, takes the cipher service through CreatePlugin and QueryService,
// and prints the ciphertext of "hi" under the key "01234567" in hex, then
// the module's path. Built through the CMake package and through pkg-config.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "velmorantix/velmorantix.hpp"

static_assert(__cplusplus == 201703L, "this consumer checks that C++17 is enough");

int main() {
    void* library = dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto create = reinterpret_cast<velmorantix::CreatePluginFn>(
        dlsym(library, velmorantix::kCreatePluginSymbol));
    velmorantix::IBasePlugin* plugin = create != nullptr ? create() : nullptr;
    velmorantix::IBaseInterface* found = nullptr;
    if (plugin == nullptr || !plugin->QueryService(velmorantix::CRYPT_SERVICE_ID, &found)) {
        std::fprintf(stderr, "no cipher service\n");
        return 1;
    }
    auto* service = static_cast<velmorantix::ICryptService*>(found);

    const std::uint8_t text[] = {'h', 'i'};
    const std::uint8_t key[] = {'0', '1', '2', '3', '4', '5', '6', '7'};
    std::uint8_t sealed[velmorantix::kBlockSize] = {};
    std::uint8_t opened[velmorantix::kBlockSize] = {};
    const bool ok =
        service->Encrypt(text, sizeof text, nullptr, key, sizeof key) == velmorantix::kBlockSize &&
        service->Encrypt(text, sizeof text, sealed, key, sizeof key) == velmorantix::kResultOk &&
        service->Decrypt(sealed, sizeof sealed, opened, key, sizeof key) ==
            velmorantix::kResultOk &&
        std::memcmp(opened, text, sizeof text) == 0 && opened[sizeof text] == 0;
    for (const std::uint8_t byte : sealed) {
        std::printf("%02x", byte);
    }
    std::printf(" %s\n", MODULE_PATH);
    plugin->Release();
    dlclose(library);
    return ok ? 0 : 1;
}
