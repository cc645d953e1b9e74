// Result codes and their texts, the per-thread last error, and the checks
// every call shares.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "capi/handles.hpp"

namespace velmorantix::capi {

namespace {

// The last failing call on this thread: what it said and its particulars.
struct LastError {
    // A failure overwrites these fields and a success leaves them as they are, so they mean
    // something only right after a call that returned a failing code.
    velmorantix_result result = VELMORANTIX_OK;
    std::string message;
    Particulars particulars;
};
// One per thread, so a failure on one thread does not show on another and no lock is needed.
thread_local LastError last;

// Two steps are needed because # takes its argument unexpanded: used directly it would give the
// macro's name as text, while going through the second macro puts its value in the message.
#define VELMORANTIX_TEXT_OF(n) #n
#define VELMORANTIX_NUMBER_TEXT(n) VELMORANTIX_TEXT_OF(n)

// Every result code, in the order of their values, with its name and its
// text.
struct ResultText {
    velmorantix_result code;
    const char* name;
    const char* message;
};
// TextOf uses a code's value as the index into this table, so a new code's row goes at the
// position of its value.
constexpr ResultText kResults[] = {
    {VELMORANTIX_OK, "OK", "success"},
    {VELMORANTIX_ERROR_NULL_ARGUMENT, "ERROR_NULL_ARGUMENT", "a pointer the call needs is NULL"},
    {VELMORANTIX_ERROR_KEY_TOO_LONG, "ERROR_KEY_TOO_LONG",
     "the key is longer than " VELMORANTIX_NUMBER_TEXT(VELMORANTIX_MAX_KEY_LENGTH) " bytes"},
    {VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS, "ERROR_NOT_WHOLE_BLOCKS",
     "the ciphertext is not a whole number of " VELMORANTIX_NUMBER_TEXT(
         VELMORANTIX_BLOCK_SIZE) "-byte blocks"},
    {VELMORANTIX_ERROR_BUFFER_TOO_SMALL, "ERROR_BUFFER_TOO_SMALL",
     "the output buffer is too small"},
    {VELMORANTIX_ERROR_TOO_LARGE, "ERROR_TOO_LARGE", "the output would be too large"},
    {VELMORANTIX_ERROR_LOAD, "ERROR_LOAD", "the module could not be loaded"},
    {VELMORANTIX_ERROR_NO_MEMORY, "ERROR_NO_MEMORY", "out of memory"},
    {VELMORANTIX_ERROR_MODULE, "ERROR_MODULE", "the module refused the call"},
    {VELMORANTIX_ERROR_INVALID_BASE64, "ERROR_INVALID_BASE64", "the text is not valid Base64"},
    {VELMORANTIX_ERROR_BAD_OFFSETS, "ERROR_BAD_OFFSETS",
     "the record offsets decrease or run past the data"},
    {VELMORANTIX_ERROR_OVERLAP, "ERROR_OVERLAP",
     "the output buffer and the output offsets overlap"},
};

// Compares each row's code with its index, so swapping two rows stops the build. It sees just the
// rows that are there: a code added after the last one without a row still compiles, and reads as
// unknown.
constexpr bool EachAtItsValue() {
    for (std::size_t i = 0; i < std::size(kResults); ++i) {
        if (static_cast<std::size_t>(kResults[i].code) != i) {
            return false;
        }
    }
    return true;
}
static_assert(EachAtItsValue(), "kResults must list the codes in the order of their values");

// Takes an int because C callers may pass any number. With the twelve rows here, 0 to 11 find a
// row, while -1 and 12 give null.
const ResultText* TextOf(int result) noexcept {
    return result >= 0 && static_cast<std::size_t>(result) < std::size(kResults) ? &kResults[result]
                                                                                 : nullptr;
}

// Returns 1 when the last error has the particular and 0 when it does not, in which case *value is
// left as it was. A null value just asks whether it is there.
template <typename T> int Give(const std::optional<T>& particular, T* value) noexcept {
    if (!particular) {
        return 0;
    }
    if (value != nullptr) {
        *value = *particular;
    }
    return 1;
}

} // namespace

velmorantix_result Fail(velmorantix_result result, std::string_view message,
                        const Particulars& particulars) noexcept {
    // The code and the particulars are stored before the message, as copying them cannot throw:
    // they are right even when memory runs out for the text. Particulars are replaced as a whole,
    // so an earlier failure's index or offset does not linger.
    last.result = result;
    last.particulars = particulars;
    // Copying the text may allocate and throw, and an exception leaving this noexcept function
    // would end the process.
    try {
        last.message = message;
    } catch (...) {
        // No room for the particulars: the code's own message stands in.
        last.message.clear();
        // Asks for the old buffer to be released, which may leave room for the shorter text. If
        // that fails too, the message stays empty and the code still tells the failure.
        last.message.shrink_to_fit();
        try {
            last.message = velmorantix_result_message(result);
        } catch (...) {
        }
    }
    return result;
}

velmorantix_result Fail(const host::Error& error, std::size_t* outLength) noexcept {
    const velmorantix_result result = ResultOf(error.kind());
    Particulars particulars;
    particulars.index = error.index();
    // The offset is kept for this kind alone, so for other failures velmorantix_last_error_offset
    // returns 0.
    if (error.kind() == host::Error::Kind::InvalidBase64) {
        particulars.offset = error.offset();
    }
    if (error.kind() == host::Error::Kind::OutputTooSmall) {
        particulars.needed = static_cast<std::size_t>(error.needed());
        // Null for calls run through Guarded without an out_length, such as opening a module or
        // making a stream.
        if (outLength != nullptr) {
            *outLength = *particulars.needed;
        }
    }
    return Fail(result, error.what(), particulars);
}

velmorantix_result NullArgument(const char* what) noexcept {
    // Joining the strings may allocate. If it throws, the fixed text is reported, which does not
    // name the pointer but keeps the same code.
    try {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT, std::string(what) + " is NULL");
    } catch (...) {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT, "a pointer the call needs is NULL");
    }
}

namespace {

// The order decides what is reported when several pointers are NULL: the handle first, then
// out_length, then the input. Nothing is written to *outLength here, so it keeps the caller's
// value on these failures.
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

// Call this inside Guarded: a NULL key with a length is returned as a result, but a key that is
// too long leaves as an exception. NULL with length 0 passes as an empty view.
std::optional<velmorantix_result> BadKey(const void* key, std::size_t keyLength) {
    if (key == nullptr && keyLength != 0) {
        return Fail(VELMORANTIX_ERROR_NULL_ARGUMENT,
                    "key is NULL but key_length is " + std::to_string(keyLength));
    }
    host::Cipher::CheckKey(Bytes(key, keyLength));
    return std::nullopt;
}

// outLength must already be checked, as BadCall does. For a needed size of 32: a buffer of 32 goes
// on with *outLength untouched, a buffer of 16 fails with *outLength set to 32, and a NULL out
// succeeds with 32 whatever the capacity says.
std::optional<velmorantix_result> SizeQueryOrShortRoom(const void* out, std::size_t capacity,
                                                       std::size_t needed, std::size_t* outLength) {
    if (out != nullptr && capacity >= needed) {
        return std::nullopt;
    }
    *outLength = needed;
    // A size query is no failure, so the thread's last error is left alone.
    if (out == nullptr) {
        return VELMORANTIX_OK;
    }
    Particulars particulars;
    particulars.needed = needed;
    return Fail(VELMORANTIX_ERROR_BUFFER_TOO_SMALL,
                "the output buffer holds " + std::to_string(capacity) + " bytes; the call needs " +
                    std::to_string(needed),
                particulars);
}

} // namespace velmorantix::capi

extern "C" {

// Gives a string for any number, never NULL, and Fail falls back on it when it cannot store its
// own message. The strings are literals, so callers need not free them.
const char* velmorantix_result_message(int result) {
    const auto* text = velmorantix::capi::TextOf(result);
    return text != nullptr ? text->message : "unknown result code";
}

// Unlike the message, the name is NULL for an unknown code, so callers must check before printing
// it.
const char* velmorantix_result_name(int result) {
    const auto* text = velmorantix::capi::TextOf(result);
    return text != nullptr ? text->name : nullptr;
}

const char* velmorantix_version(void) {
    return VELMORANTIX_VERSION_STRING;
}

size_t velmorantix_max_key_length(void) {
    return velmorantix::host::kMaxKeyLength;
}

size_t velmorantix_block_size(void) {
    return velmorantix::host::detail::kBlock;
}

// The pointer leads into this thread's stored message: the next failure on the thread may change
// or free it, so a caller that needs the text longer must copy it.
const char* velmorantix_last_error(void) {
    return velmorantix::capi::last.message.c_str();
}

velmorantix_result velmorantix_last_error_result(void) {
    return velmorantix::capi::last.result;
}

int velmorantix_last_error_index(uint64_t* value) {
    return velmorantix::capi::Give(velmorantix::capi::last.particulars.index, value);
}

int velmorantix_last_error_offset(uint64_t* value) {
    return velmorantix::capi::Give(velmorantix::capi::last.particulars.offset, value);
}

int velmorantix_last_error_needed(size_t* value) {
    return velmorantix::capi::Give(velmorantix::capi::last.particulars.needed, value);
}

} // extern "C"
