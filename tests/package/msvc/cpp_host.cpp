// A C++ host built as MSVC builds one (clang-cl /W4 /std:c++17, linked by
// lld-link with velmorantix-host.lib from the ZIP): velmorantix.h from C++,
// its handles owned by classes, a message encrypted as a stream in pieces of
// odd sizes and decrypted whole. It prints the ciphertext in hex and the
// plaintext that came back.
#include <velmorantix/velmorantix.h>

#include "host_output.h"

namespace {

class Module {
public:
    Module() {
        if (velmorantix_open(nullptr, &module_) != VELMORANTIX_OK) {
            HostFail("velmorantix_open", velmorantix_last_error());
        }
    }
    ~Module() { velmorantix_close(module_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const velmorantix_module* get() const { return module_; }

private:
    velmorantix_module* module_ = nullptr;
};

class Encryptor {
public:
    Encryptor(const Module& module, const char* key, size_t keyLength) {
        if (velmorantix_encryptor_new(module.get(), key, keyLength, &stream_) != VELMORANTIX_OK) {
            HostFail("velmorantix_encryptor_new", velmorantix_last_error());
        }
    }
    ~Encryptor() { velmorantix_stream_free(stream_); }
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    template <size_t N>
    size_t Update(const char* data, size_t n, unsigned char (&out)[N], size_t at) {
        size_t wrote = 0;
        if (velmorantix_stream_update(stream_, data, n, out + at, N - at, &wrote) !=
            VELMORANTIX_OK) {
            HostFail("velmorantix_stream_update", velmorantix_last_error());
        }
        return wrote;
    }
    template <size_t N> size_t Finish(unsigned char (&out)[N], size_t at) {
        size_t wrote = 0;
        if (velmorantix_stream_finish(stream_, out + at, N - at, &wrote) != VELMORANTIX_OK) {
            HostFail("velmorantix_stream_finish", velmorantix_last_error());
        }
        return wrote;
    }

private:
    velmorantix_stream* stream_ = nullptr;
};

constexpr char kMessage[] = "Now is the time for all ";
constexpr size_t kMessageLength = sizeof kMessage - 1;
constexpr char kKey[] = {0x01,
                         0x23,
                         0x45,
                         0x67,
                         static_cast<char>(0x89),
                         static_cast<char>(0xab),
                         static_cast<char>(0xcd),
                         static_cast<char>(0xef)};

// Returns, so that the handles are closed before the process ends.
unsigned Run() {
    const Module module;
    unsigned char sealed[32] = {};
    size_t length = 0;
    {
        Encryptor stream(module, kKey, sizeof kKey);
        constexpr size_t pieces[] = {5, 1, 11, kMessageLength - 17};
        size_t from = 0;
        for (const size_t piece : pieces) {
            length += stream.Update(kMessage + from, piece, sealed, length);
            from += piece;
        }
        length += stream.Finish(sealed, length);
    }
    HostPrintHex(sealed, length);
    char opened[32] = {};
    size_t openedLength = 0;
    if (velmorantix_decrypt(module.get(), sealed, length, kKey, sizeof kKey, 0, opened,
                            sizeof opened - 1, &openedLength) != VELMORANTIX_OK) {
        HostFail("velmorantix_decrypt", velmorantix_last_error());
    }
    opened[openedLength] = '\0';
    HostPrint(" ");
    HostPrint(opened);
    HostPrint("\n");
    return 0;
}

} // namespace

extern "C" void __cdecl HostEntry() {
    ExitProcess(Run());
}
