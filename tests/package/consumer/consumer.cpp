// Loads the installed module and round-trips a string through it.
#include <cstdio>
#include <string>

#include "velmorantix/host.hpp"

int main() {
    // The package names the SONAME file, the same way in its target and in
    // its variable.
    const std::string path = MODULE_PATH;
    if (path != MODULE_PATH_VARIABLE || !path.ends_with(".so.1")) {
        std::printf("the package names %s (and %s), not the SONAME file\n", MODULE_PATH,
                    MODULE_PATH_VARIABLE);
        return 1;
    }
    velmorantix::host::Module module(MODULE_PATH);
    velmorantix::host::Cipher cipher = module.cipher();
    const std::string key = "consumer key 16b";
    const auto sealed = cipher.encrypt("a round trip", key);
    const std::string text = cipher.base64Encode(sealed);
    const auto opened = cipher.decrypt(cipher.base64DecodeBytes(text), key);
    const std::string back(opened.begin(),
                           opened.begin() + velmorantix::host::LengthWithoutZeroFill(opened));
    // A long input too, which takes the batched forms of the engine.
    const std::string longText(4096 + 5, 'x');
    const auto longOpened = cipher.decrypt(cipher.encrypt(longText, key), key);
    const bool longBack =
        std::string(longOpened.begin(), longOpened.begin() + longText.size()) == longText;
    std::printf("%s %s -> %s -> %s\n", module.name().c_str(), MODULE_PATH, text.c_str(),
                back.c_str());
    return back == "a round trip" && longBack ? 0 : 1;
}
