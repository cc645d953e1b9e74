// Loads the installed module and round-trips a string through it.
#include <cstdio>

#include "velmorantix/host.hpp"

int main() {
    velmorantix::host::Module module(MODULE_PATH);
    velmorantix::host::Cipher cipher = module.cipher();
    const std::string key = "consumer key 16b";
    const auto sealed = cipher.encrypt("a round trip", key);
    const std::string text = cipher.base64Encode(sealed);
    const auto opened = cipher.decrypt(cipher.base64DecodeBytes(text), key);
    const std::string back(opened.begin(), opened.begin() + velmorantix::host::LengthWithoutZeroFill(opened));
    std::printf("%s %s -> %s -> %s\n", module.name().c_str(), MODULE_PATH, text.c_str(), back.c_str());
    return back == "a round trip" ? 0 : 1;
}
