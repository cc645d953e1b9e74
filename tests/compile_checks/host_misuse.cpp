// Host code the headers must refuse to compile, one case per macro; with no
// case defined, the same code written correctly must compile.

#if defined(CASE_OLD_STRING_ABI)
#define _GLIBCXX_USE_CXX11_ABI 0 // NOLINT: what a misconfigured host sets
#include "velmorantix/velmorantix.hpp"
int main() {}
#else
#include "velmorantix/host.hpp"

int main() {
#if defined(CASE_CIPHER_OF_A_TEMPORARY_MODULE)
    const velmorantix::host::Cipher cipher = velmorantix::host::Module("module").cipher();
#else
    const velmorantix::host::Module module("module");
    const velmorantix::host::Cipher cipher = module.cipher();
#endif
    return static_cast<int>(cipher.encrypt("text", "key").size());
}
#endif
