// Base64 text of bytes and back, through the module's codec: strict
// decoding by the wrapper's rules, or the module's lenient one.
#include <cstring>
#include <string>
#include <string_view>

#include "capi/handles.hpp"

namespace {

using velmorantix::host::Base64Mode;
using velmorantix::host::Cipher;

// Shared body of the strict and lenient decode calls; mode goes to both the size calculation and
// the decoding, so the two follow the same rules. The bytes are decoded into a temporary string
// first, so out is written only once the whole result is known to fit.
velmorantix_result Decode(const velmorantix_module* module, const char* text,
                          std::size_t textLength, void* out, std::size_t outCapacity,
                          std::size_t* outLength, Base64Mode mode) {
    using namespace velmorantix::capi;
    return Producing(module, text, textLength, outLength, "text", [&] {
        // A length of zero gives an empty view whatever the pointer is.
        const std::string_view view =
            textLength == 0 ? std::string_view() : std::string_view(text, textLength);
        // A null out is a size query: it is answered without decoding, and outCapacity is not
        // looked at.
        if (out == nullptr) {
            // Strict: the text checked and its exact length; lenient: the
            // most it can decode to.
            *outLength = Cipher::Base64DecodedSize(view, mode);
            return VELMORANTIX_OK;
        }
        const std::string decoded = module->cipher.base64Decode(std::string(view), mode);
        // Short room is told as the size query tells it (leniently the
        // most the text can decode to), as the records calls tell it.
        if (decoded.size() > outCapacity) {
            // The result is dereferenced unchecked because it must hold a value here: the size
            // passed is at least decoded.size(), which already exceeds outCapacity. In strict mode
            // "TWE=" decodes to 2 bytes, so a capacity of 1 ends here with 2 as the size.
            return *SizeQueryOrShortRoom(out, outCapacity, Cipher::Base64DecodedSize(view, mode),
                                         outLength);
        }
        if (!decoded.empty()) {
            std::memcpy(out, decoded.data(), decoded.size());
        }
        *outLength = decoded.size();
        return VELMORANTIX_OK;
    });
}

} // namespace

extern "C" {

// Writes exactly the Base64 characters, with no terminating zero added or counted: 5 bytes need
// room for 8 characters.
velmorantix_result velmorantix_base64_encode(const velmorantix_module* module, const void* data,
                                             size_t length, char* text, size_t text_capacity,
                                             size_t* text_length) {
    using namespace velmorantix::capi;
    return Producing(module, data, length, text_length, "data", [&] {
        const std::size_t needed = velmorantix::host::Base64EncodedSize(length);
        // A size query or a short buffer ends the call here, before any encoding is done.
        if (auto done = SizeQueryOrShortRoom(text, text_capacity, needed, text_length)) {
            return *done;
        }
        const std::string encoded = module->cipher.base64Encode(Bytes(data, length));
        // The room was checked against needed, not against the module's text. A longer text would
        // not fit that check, and a shorter one would make the memcpy below read past its end.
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
    return Decode(module, text, text_length, out, out_capacity, out_length, Base64Mode::Strict);
}

velmorantix_result velmorantix_base64_decode_lenient(const velmorantix_module* module,
                                                     const char* text, size_t text_length,
                                                     void* out, size_t out_capacity,
                                                     size_t* out_length) {
    return Decode(module, text, text_length, out, out_capacity, out_length, Base64Mode::Lenient);
}

} // extern "C"
