// Fuzzes the Base64 operations: the decoder must agree byte for byte with
// the plain model of the lenient rules on any text, and the encoder with an
// independent RFC 4648 encoder, its output decoding back to the input.

#include <string>

#include "fuzz_support.hpp"
#include "support/lenient_base64_model.hpp"
#include "support/rfc4648.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmorantix::ICryptService* service = velmorantix::fuzz::Service();
    const std::string input(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(service->Base64Decode(input) == velmorantix::testing::LenientBase64DecodeModel(input));

    const std::string text = service->Base64Encode(input);
    FUZZ_CHECK(text == velmorantix::testing::Rfc4648Encode(input));
    FUZZ_CHECK(service->Base64Decode(text) == input);
    return 0;
}
