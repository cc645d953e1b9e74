// A header-only C++ wrapper for hosts of the module.
//
//   velmorantix::host::Module module("/usr/lib/x86_64-linux-gnu/libvelmorantix.so.1");
//   velmorantix::host::Cipher cipher = module.cipher();
//   std::vector<std::uint8_t> sealed = cipher.encrypt("attack at dawn", key);
//   std::string text = cipher.base64Encode(sealed);
//
// Module loads the file (dlopen, or LoadLibraryW on Windows; see
// module_library.hpp), resolves CreatePlugin and releases the
// plugin when it goes; Cipher does the size query and buffer sizing and turns
// result codes into exceptions that say what was wrong. Errors are thrown as
// velmorantix::host::Error. Link with -ldl on C libraries that need it.
//
// Requirement: the host must use the same C++ standard library and string
// ABI as the module, since two of the service's operations pass std::string;
// string_abi.hpp checks this when the host compiles.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorantix/module_library.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"

namespace velmorantix::host {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The most key bytes the cipher uses; the wrapper refuses longer keys rather
// than let the extra bytes be ignored.
inline constexpr std::size_t kMaxKeyLength = 16;

class Error : public std::runtime_error {
public:
    enum class Kind {
        Load,     // the module could not be loaded or has no usable plugin
        Argument, // the input or key cannot be processed (length, blocks)
        Module,   // the module refused a call the wrapper thought valid
        NoMemory, // the module ran out of memory
    };
    Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

inline ByteView AsBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes to read, given as bytes (vector, array, span) or as text (string,
// string_view, literal), so data and keys of either kind mix freely.
class BytesIn {
public:
    BytesIn(ByteView bytes) noexcept : view_(bytes) {}
    BytesIn(const Bytes& bytes) noexcept : view_(bytes) {}
    BytesIn(std::string_view text) noexcept : view_(AsBytes(text)) {}
    BytesIn(const std::string& text) noexcept : view_(AsBytes(text)) {}
    BytesIn(const char* text) noexcept : view_(AsBytes(text)) {}
    operator ByteView() const noexcept { return view_; }
    ByteView view() const noexcept { return view_; }

private:
    ByteView view_;
};

// How many bytes of a decrypted buffer are left once the zero fill of its
// last block (at most 7 trailing zero bytes) is dropped. Plaintext that
// itself ends in zero bytes loses them too: keep the padding to avoid that.
inline std::size_t LengthWithoutZeroFill(ByteView plain) noexcept {
    std::size_t n = plain.size();
    const std::size_t floor = n >= 7 ? n - 7 : 0;
    while (n > floor && plain[n - 1] == 0) {
        --n;
    }
    return n;
}

// The cipher service, valid while its Module lives. Calls may come from
// several threads at once.
class Cipher {
public:
    explicit Cipher(ICryptService* service) : service_(service) {}

    // The ciphertext size of n bytes of plaintext: n rounded up to blocks.
    static std::size_t PaddedSize(std::size_t n) noexcept { return (n + 7) / 8 * 8; }

    Bytes encrypt(BytesIn plainIn, BytesIn key) const {
        const ByteView plain = plainIn;
        Bytes out(PaddedSize(plain.size()));
        encryptInto(plain, out, key);
        return out;
    }

    // Encrypts into out, which must hold PaddedSize(plain.size()) bytes.
    void encryptInto(BytesIn plainIn, std::span<std::uint8_t> out, BytesIn keyIn) const {
        const ByteView plain = plainIn;
        const ByteView key = keyIn;
        CheckKey(key);
        if (plain.empty()) {
            throw Error(Error::Kind::Argument, "nothing to encrypt: the input is empty");
        }
        if (plain.size() > static_cast<std::size_t>(MAX_BUFFER_LENGTH)) {
            throw Error(Error::Kind::Argument, "input of " + std::to_string(plain.size()) +
                                                   " bytes is larger than one call takes (" +
                                                   std::to_string(MAX_BUFFER_LENGTH) + ")");
        }
        if (out.size() != PaddedSize(plain.size())) {
            throw Error(Error::Kind::Argument, "output buffer must hold exactly the padded size");
        }
        const auto n = static_cast<std::int32_t>(plain.size());
        Check(service_->Encrypt(plain.data(), n, out.data(), KeyPointer(key), KeyLength(key)),
              "encrypt");
    }

    // The plaintext with its zero fill; LengthWithoutZeroFill tells how much
    // of it a host that does not know the length would keep.
    Bytes decrypt(BytesIn cipherIn, BytesIn key) const {
        const ByteView cipher = cipherIn;
        Bytes out(cipher.size());
        decryptInto(cipher, out, key);
        return out;
    }

    // Decrypts into out, which must be as large as cipher (it may be cipher).
    void decryptInto(BytesIn cipherIn, std::span<std::uint8_t> out, BytesIn keyIn) const {
        const ByteView cipher = cipherIn;
        const ByteView key = keyIn;
        CheckKey(key);
        if (cipher.empty()) {
            throw Error(Error::Kind::Argument, "nothing to decrypt: the ciphertext is empty");
        }
        if (cipher.size() % BLOCK_SIZE != 0) {
            throw Error(Error::Kind::Argument, "ciphertext of " + std::to_string(cipher.size()) +
                                                   " bytes is not a whole number of 8-byte blocks");
        }
        if (cipher.size() > static_cast<std::size_t>(MAX_BUFFER_LENGTH)) {
            throw Error(Error::Kind::Argument, "ciphertext of " + std::to_string(cipher.size()) +
                                                   " bytes is larger than one call takes");
        }
        if (out.size() != cipher.size()) {
            throw Error(Error::Kind::Argument, "output buffer must be as large as the ciphertext");
        }
        const auto n = static_cast<std::int32_t>(cipher.size());
        Check(service_->Decrypt(cipher.data(), n, out.data(), KeyPointer(key), KeyLength(key)),
              "decrypt");
    }

    std::string base64Encode(BytesIn bytesIn) const {
        const ByteView bytes = bytesIn;
        return service_->Base64Encode(
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // Lenient: never fails (see ICryptService::Base64Decode).
    std::string base64Decode(const std::string& text) const { return service_->Base64Decode(text); }
    Bytes base64DecodeBytes(const std::string& text) const {
        const std::string bytes = service_->Base64Decode(text);
        return {bytes.begin(), bytes.end()};
    }

    ICryptService* raw() const noexcept { return service_; }

private:
    static void CheckKey(ByteView key) {
        if (key.size() > kMaxKeyLength) {
            throw Error(Error::Kind::Argument,
                        "key of " + std::to_string(key.size()) +
                            " bytes is too long: the cipher uses at most 16");
        }
    }
    // An empty key is the all-zero key; the module wants a real pointer.
    static const std::uint8_t* KeyPointer(ByteView key) noexcept {
        static const std::uint8_t none = 0;
        return key.empty() ? &none : key.data();
    }
    static std::int32_t KeyLength(ByteView key) noexcept {
        return static_cast<std::int32_t>(key.size());
    }
    static void Check(std::int32_t result, const char* what) {
        if (result == RESULT_OK) {
            return;
        }
        if (result == RESULT_NO_MEMORY) {
            throw Error(Error::Kind::NoMemory,
                        std::string(what) + ": the module ran out of memory");
        }
        throw Error(Error::Kind::Module, std::string(what) +
                                             ": the module refused the call (code " +
                                             std::to_string(result) + ")");
    }

    ICryptService* service_;
};

namespace detail {

// The module's plugin is a singleton, and loading one file twice gives one
// library: Modules of the same file share the plugin, and the last one to go
// releases it.
struct SharedPlugin {
    IBasePlugin* plugin = nullptr;
    int users = 0;
};

inline std::mutex& PluginsMutex() {
    static std::mutex mutex;
    return mutex;
}

inline std::map<const void*, SharedPlugin>& Plugins() {
    static std::map<const void*, SharedPlugin> plugins;
    return plugins;
}

} // namespace detail

// A loaded module and its plugin. Not copyable; movable. The plugin is
// released (and the module unloaded) when the last Module of its file goes,
// so nothing it handed out may be used afterwards. Create and destroy Modules
// on one thread at a time, as the plugin asks.
class Module {
public:
    explicit Module(const std::string& path) : path_(path), library_(path) {
        if (!library_) {
            throw Error(Error::Kind::Load, library_.error());
        }
        const CreatePluginFn create = library_.createPlugin();
        if (create == nullptr) {
            throw Error(Error::Kind::Load, path + ": " + library_.error());
        }
        std::lock_guard lock(detail::PluginsMutex());
        detail::SharedPlugin& shared = detail::Plugins()[library_.identity()];
        if (shared.plugin == nullptr) {
            shared.plugin = create();
        }
        if (shared.plugin == nullptr) {
            detail::Plugins().erase(library_.identity());
            throw Error(Error::Kind::Load, path + ": CreatePlugin returned no plugin");
        }
        ++shared.users;
        plugin_ = shared.plugin;
    }

    ~Module() { Reset(); }

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept
        : path_(std::move(other.path_)), library_(std::move(other.library_)),
          plugin_(std::exchange(other.plugin_, nullptr)),
          service_(std::exchange(other.service_, nullptr)) {}
    Module& operator=(Module&& other) noexcept {
        if (this != &other) {
            Reset();
            path_ = std::move(other.path_);
            library_ = std::move(other.library_);
            plugin_ = std::exchange(other.plugin_, nullptr);
            service_ = std::exchange(other.service_, nullptr);
        }
        return *this;
    }

    const std::string& path() const noexcept { return path_; }
    IBasePlugin& plugin() const { return *Live(); }
    std::string name() const { return Live()->GetName(); }
    std::string guid() const { return Live()->GetGuid(); }
    std::int32_t version() const { return Live()->GetVersion(); }

    // The cipher service, looked up once.
    Cipher cipher() {
        if (service_ == nullptr) {
            IBaseInterface* found = nullptr;
            if (!Live()->QueryService(CRYPT_SERVICE_ID, &found) || found == nullptr) {
                throw Error(Error::Kind::Load, path_ + ": the plugin offers no cipher service");
            }
            service_ = static_cast<ICryptService*>(found);
        }
        return Cipher(service_);
    }

private:
    IBasePlugin* Live() const {
        if (plugin_ == nullptr) {
            throw Error(Error::Kind::Load, "the module was moved from or released");
        }
        return plugin_;
    }

    void Reset() noexcept {
        service_ = nullptr;
        if (plugin_ != nullptr) {
            std::lock_guard lock(detail::PluginsMutex());
            auto it = detail::Plugins().find(library_.identity());
            if (it != detail::Plugins().end() && --it->second.users == 0) {
                it->second.plugin->Release();
                detail::Plugins().erase(it);
            }
            plugin_ = nullptr;
        }
        library_.Close();
    }

    std::string path_;
    ModuleLibrary library_;
    IBasePlugin* plugin_ = nullptr;
    ICryptService* service_ = nullptr;
};

} // namespace velmorantix::host
