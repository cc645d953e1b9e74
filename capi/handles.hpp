// What the C interface's handles hold, and the one place where C++ failures
// become result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

struct velmorantix_module {
    velmorantix::host::Module module;
    velmorantix::host::Cipher cipher;
    // The plugin's identity, kept so the C strings stay valid.
    std::string name;
    std::string identifier;
    int version = 0;
};

struct velmorantix_stream {
    std::variant<velmorantix::host::Encryptor, velmorantix::host::Decryptor> stream;
    // Where an update's output is laid out before it goes to the caller;
    // kept, so an update does not allocate once it has grown, and wiped.
    velmorantix::host::Bytes scratch;
};

namespace velmorantix::capi {

// The particulars a failure may have beside its code and message.
struct Particulars {
    std::optional<std::uint64_t> index;  // the record that failed
    std::optional<std::uint64_t> offset; // of a Base64 fault
    std::optional<std::size_t> needed;   // the room the output needs
};

// Keeps `message` and the particulars as this thread's last error and
// returns result.
velmorantix_result Fail(velmorantix_result result, std::string_view message,
                        const Particulars& particulars = {}) noexcept;

// The result code of each kind of failure the wrapper reports: the wrapper
// does the checking, this layer only translates.
constexpr velmorantix_result ResultOf(host::Error::Kind kind) noexcept {
    switch (kind) {
    case host::Error::Kind::Load:
        return VELMORANTIX_ERROR_LOAD;
    case host::Error::Kind::KeyTooLong:
        return VELMORANTIX_ERROR_KEY_TOO_LONG;
    case host::Error::Kind::NotWholeBlocks:
        return VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS;
    case host::Error::Kind::TooLarge:
        return VELMORANTIX_ERROR_TOO_LARGE;
    case host::Error::Kind::InvalidBase64:
        return VELMORANTIX_ERROR_INVALID_BASE64;
    case host::Error::Kind::BadOffsets:
        return VELMORANTIX_ERROR_BAD_OFFSETS;
    case host::Error::Kind::NoMemory:
        return VELMORANTIX_ERROR_NO_MEMORY;
    case host::Error::Kind::Overlap:
        return VELMORANTIX_ERROR_OVERLAP;
    case host::Error::Kind::OutputTooSmall:
        return VELMORANTIX_ERROR_BUFFER_TOO_SMALL;
    case host::Error::Kind::Argument:
    case host::Error::Kind::Module:
        break;
    }
    return VELMORANTIX_ERROR_MODULE;
}

// Keeps a wrapper's Error as this thread's last error, its particulars as
// numbers, and returns its code; short room is told in *outLength too, where
// the call has one.
velmorantix_result Fail(const host::Error& error, std::size_t* outLength) noexcept;

// Runs body, which returns a result, and turns every exception into one:
// nothing of C++ leaves through the C interface. outLength is the call's
// out_length, if it has one.
template <typename Body>
velmorantix_result Guarded(Body&& body, std::size_t* outLength = nullptr) noexcept {
    try {
        return body();
    } catch (const host::Error& error) {
        return Fail(error, outLength);
    } catch (const std::bad_alloc&) {
        return Fail(VELMORANTIX_ERROR_NO_MEMORY, "out of memory");
    } catch (const std::exception& error) {
        return Fail(VELMORANTIX_ERROR_MODULE, error.what());
    } catch (...) {
        return Fail(VELMORANTIX_ERROR_MODULE, "the module failed with an unknown exception");
    }
}

// Fails for a pointer the call needs, which `what` names.
velmorantix_result NullArgument(const char* what) noexcept;

// What every call that writes output checks first: its handle (a module or
// a stream), out_length, and the input (NULL only when empty), which
// `inName` names.
std::optional<velmorantix_result> BadCall(const velmorantix_module* module, const void* in,
                                          std::size_t length, const std::size_t* outLength,
                                          const char* inName);
std::optional<velmorantix_result> BadCall(const velmorantix_stream* stream, const void* in,
                                          std::size_t length, const std::size_t* outLength,
                                          const char* inName);

// A call that writes output, run Guarded once BadCall has passed: body does
// the rest.
template <typename Handle, typename Body>
velmorantix_result Producing(const Handle* handle, const void* in, std::size_t length,
                             std::size_t* outLength, const char* inName, Body&& body) noexcept {
    return Guarded(
        [&] {
            if (auto failed = BadCall(handle, in, length, outLength, inName)) {
                return *failed;
            }
            return body();
        },
        outLength);
}

// The key, checked: NULL is allowed for an empty key; its length is the
// wrapper's to check (it throws).
std::optional<velmorantix_result> BadKey(const void* key, std::size_t keyLength);

// The output rules every producing call shares: a size query (out NULL)
// sets *outLength to needed and succeeds; short room fails and says how
// much is needed. Empty when the call should go on.
std::optional<velmorantix_result> SizeQueryOrShortRoom(const void* out, std::size_t capacity,
                                                       std::size_t needed, std::size_t* outLength);

inline host::ByteView Bytes(const void* data, std::size_t length) noexcept {
    return {static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length};
}

} // namespace velmorantix::capi
