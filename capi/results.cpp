// Result messages, the per-thread last error, and the checks every call
// shares.
#include <string>
#include <string_view>

#include "capi/handles.hpp"

namespace velmorantix::capi {

namespace {

// What the last failing call on this thread said.
thread_local std::string lastError;

} // namespace

velmorantix_result Fail(velmorantix_result result, std::string_view message) noexcept {
    try {
        lastError = message;
    } catch (...) {
        // No room for the particulars: the code's own message stands in.
        lastError.clear();
        lastError.shrink_to_fit();
        try {
            lastError = velmorantix_result_message(result);
        } catch (...) {
        }
    }
    return result;
}

velmorantix_result NullArgument(const char* what) noexcept {
    try {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT, std::string(what) + " is NULL");
    } catch (...) {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT, "a pointer the call needs is NULL");
    }
}

namespace {

std::optional<velmorantix_result> BadCallOn(const void* handle, const char* handleName,
                                            const void* in, std::size_t length,
                                            const std::size_t* outLength, const char* inName) {
    if (handle == nullptr) {
        return NullArgument(handleName);
    }
    if (outLength == nullptr) {
        return NullArgument("out_length");
    }
    if (in == nullptr && length != 0) {
        return NullArgument(inName);
    }
    return std::nullopt;
}

} // namespace

std::optional<velmorantix_result> BadCall(const velmorantix_module* module, const void* in,
                                          std::size_t length, const std::size_t* outLength,
                                          const char* inName) {
    return BadCallOn(module, "module", in, length, outLength, inName);
}

std::optional<velmorantix_result> BadCall(const velmorantix_stream* stream, const void* in,
                                          std::size_t length, const std::size_t* outLength,
                                          const char* inName) {
    return BadCallOn(stream, "stream", in, length, outLength, inName);
}

std::optional<velmorantix_result> BadKey(const void* key, std::size_t keyLength) {
    if (key == nullptr && keyLength != 0) {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT,
                    "key is NULL but key_length is " + std::to_string(keyLength));
    }
    host::Cipher::CheckKey(Bytes(key, keyLength));
    return std::nullopt;
}

std::optional<velmorantix_result> SizeQueryOrShortRoom(const void* out, std::size_t capacity,
                                                       std::size_t needed, std::size_t* outLength) {
    if (out != nullptr && capacity >= needed) {
        return std::nullopt;
    }
    *outLength = needed;
    if (out == nullptr) {
        return VELMORANTIX_OK;
    }
    return Fail(VELMORANTIX_ERROR_BUFFER_TOO_SMALL,
                "the output buffer holds " + std::to_string(capacity) + " bytes; the call needs " +
                    std::to_string(needed));
}

} // namespace velmorantix::capi

extern "C" {

const char* velmorantix_result_message(int result) {
    switch (result) {
    case VELMORANTIX_OK:
        return "success";
    case VELMORANTIX_ERROR_NULL_ARGUMENT:
        return "a pointer the call needs is NULL";
    case VELMORANTIX_ERROR_KEY_TOO_LONG:
        return "the key is longer than 16 bytes";
    case VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS:
        return "the ciphertext is not a whole number of 8-byte blocks";
    case VELMORANTIX_ERROR_BUFFER_TOO_SMALL:
        return "the output buffer is too small";
    case VELMORANTIX_ERROR_TOO_LARGE:
        return "the output would be too large";
    case VELMORANTIX_ERROR_LOAD:
        return "the module could not be loaded";
    case VELMORANTIX_ERROR_NO_MEMORY:
        return "out of memory";
    case VELMORANTIX_ERROR_MODULE:
        return "the module refused the call";
    case VELMORANTIX_ERROR_INVALID_BASE64:
        return "the text is not valid Base64";
    case VELMORANTIX_ERROR_BAD_OFFSETS:
        return "the record offsets decrease or run past the data";
    case VELMORANTIX_ERROR_OVERLAP:
        return "the output buffer and the output offsets overlap";
    default:
        return "unknown result code";
    }
}

const char* velmorantix_result_name(int result) {
    switch (result) {
    case VELMORANTIX_OK:
        return "OK";
    case VELMORANTIX_ERROR_NULL_ARGUMENT:
        return "ERROR_NULL_ARGUMENT";
    case VELMORANTIX_ERROR_KEY_TOO_LONG:
        return "ERROR_KEY_TOO_LONG";
    case VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS:
        return "ERROR_NOT_WHOLE_BLOCKS";
    case VELMORANTIX_ERROR_BUFFER_TOO_SMALL:
        return "ERROR_BUFFER_TOO_SMALL";
    case VELMORANTIX_ERROR_TOO_LARGE:
        return "ERROR_TOO_LARGE";
    case VELMORANTIX_ERROR_LOAD:
        return "ERROR_LOAD";
    case VELMORANTIX_ERROR_NO_MEMORY:
        return "ERROR_NO_MEMORY";
    case VELMORANTIX_ERROR_MODULE:
        return "ERROR_MODULE";
    case VELMORANTIX_ERROR_INVALID_BASE64:
        return "ERROR_INVALID_BASE64";
    case VELMORANTIX_ERROR_BAD_OFFSETS:
        return "ERROR_BAD_OFFSETS";
    case VELMORANTIX_ERROR_OVERLAP:
        return "ERROR_OVERLAP";
    default:
        return nullptr;
    }
}

const char* velmorantix_version(void) {
    return VELMORANTIX_VERSION_STRING;
}

size_t velmorantix_max_key_length(void) {
    return velmorantix::host::kMaxKeyLength;
}

size_t velmorantix_block_size(void) {
    return VELMORANTIX_BLOCK_SIZE;
}

const char* velmorantix_last_error(void) {
    return velmorantix::capi::lastError.c_str();
}

} // extern "C"
