// A library of a host application that uses the module through its own copy
// of the wrapper: built twice, as two such libraries, each with hidden
// visibility, so neither sees the other's copy. The test loads both into one
// process.

#include <memory>
#include <string>

#include "velmorantix/host.hpp"

namespace {

struct User {
    velmorantix::host::Module module;
    velmorantix::host::Cipher cipher;
};

} // namespace

extern "C" {

// Starts using the module; null if it cannot be loaded.
__attribute__((visibility("default"))) void* WrapperUserOpen(const char* path) {
    try {
        auto module = velmorantix::host::Module(path);
        auto cipher = module.cipher();
        return new User{std::move(module), cipher};
    } catch (const velmorantix::host::Error&) {
        return nullptr;
    }
}

// Round-trips a message through the user's Cipher: 1 when it comes back.
__attribute__((visibility("default"))) int WrapperUserRoundTrips(void* user) {
    const velmorantix::host::Cipher& cipher = static_cast<User*>(user)->cipher;
    const std::string message = "two users, one plugin";
    const auto back = cipher.decrypt(cipher.encrypt(message, "shared key"), "shared key");
    return std::string(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(message.size())) ==
           message;
}

// Stops using the module: the user's Module and Cipher go.
__attribute__((visibility("default"))) void WrapperUserClose(void* user) {
    delete static_cast<User*>(user);
}

} // extern "C"
