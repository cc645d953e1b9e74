// Base64 text of bytes and back, through the module's codec.
#include <cstring>
#include <limits>
#include <string>

#include "capi/handles.hpp"

namespace {

// 4 characters for every 3 bytes or part of them.
bool EncodedLength(std::size_t length, std::size_t& text) {
    const std::size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    if (groups > std::numeric_limits<std::size_t>::max() / 4) {
        return false;
    }
    text = groups * 4;
    return true;
}

// The most bytes text of this length decodes to: 3 for each whole group of
// 4 characters, and 1 or 2 for 1 to 3 characters left over.
std::size_t MostDecodedLength(std::size_t textLength) {
    constexpr std::size_t kTail[4] = {0, 1, 1, 2};
    return textLength / 4 * 3 + kTail[textLength % 4];
}

} // namespace

extern "C" {

velmorantix_result velmorantix_base64_encode(const velmorantix_module* module, const void* data,
                                             size_t length, char* text, size_t text_capacity,
                                             size_t* text_length) {
    using namespace velmorantix::capi;
    return Guarded([&] {
        if (auto failed = BadCall(module, data, length, text_length, "data")) {
            return *failed;
        }
        std::size_t needed = 0;
        if (!EncodedLength(length, needed)) {
            return Fail(VELMORANTIX_ERROR_TOO_LARGE,
                        "the text of " + std::to_string(length) + " bytes is too long to count");
        }
        if (auto done = SizeQueryOrShortRoom(text, text_capacity, needed, text_length)) {
            return *done;
        }
        const std::string encoded = module->cipher.base64Encode(Bytes(data, length));
        if (encoded.size() != needed) {
            return Fail(VELMORANTIX_ERROR_MODULE, "the module's Base64 text of " +
                                                      std::to_string(length) + " bytes has " +
                                                      std::to_string(encoded.size()) +
                                                      " characters, not " + std::to_string(needed));
        }
        if (needed != 0) {
            std::memcpy(text, encoded.data(), needed);
        }
        *text_length = needed;
        return VELMORANTIX_OK;
    });
}

velmorantix_result velmorantix_base64_decode(const velmorantix_module* module, const char* text,
                                             size_t text_length, void* out, size_t out_capacity,
                                             size_t* out_length) {
    using namespace velmorantix::capi;
    return Guarded([&] {
        if (auto failed = BadCall(module, text, text_length, out_length, "text")) {
            return *failed;
        }
        if (out == nullptr) {
            *out_length = MostDecodedLength(text_length);
            return VELMORANTIX_OK;
        }
        const std::string decoded = module->cipher.base64Decode(
            text_length == 0 ? std::string() : std::string(text, text_length));
        if (auto done = SizeQueryOrShortRoom(out, out_capacity, decoded.size(), out_length)) {
            return *done;
        }
        if (!decoded.empty()) {
            std::memcpy(out, decoded.data(), decoded.size());
        }
        *out_length = decoded.size();
        return VELMORANTIX_OK;
    });
}

} // extern "C"
