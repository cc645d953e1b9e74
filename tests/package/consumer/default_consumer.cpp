// A host that takes the installed module as it comes, with Module(): run
// with the install's library folder on the loader's path, wherever the
// install is. Prints the plugin's name, the file it loaded and the
// ciphertext of "hi" under the key "01234567" in hex.
#include <cstdio>

#include "velmorantix/host.hpp"

int main() {
    try {
        const velmorantix::host::Module module;
        const velmorantix::host::Cipher cipher = module.cipher();
        std::printf("%s %s ", module.name().c_str(), module.path().c_str());
        for (const std::uint8_t byte : cipher.encrypt("hi", "01234567")) {
            std::printf("%02x", byte);
        }
        std::printf("\n");
    } catch (const velmorantix::host::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
