// Fuzzes the Base64 operations: on any text, the service's decoder and each
// implementation's must agree byte for byte with the plain model of the
// lenient rules; the encoders must agree with an independent RFC 4648
// encoder, their output decoding back to the input.

#include <string>

#include "codec/base64.hpp"
#include "dispatch/implementation.hpp"
#include "fuzz_support.hpp"
#include "support/lenient_base64_model.hpp"
#include "support/rfc4648.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dispatch = velmorantix::dispatch;
    velmorantix::ICryptService* service = velmorantix::fuzz::Service();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = velmorantix::testing::LenientBase64DecodeModel(input);
    const std::string encoded = velmorantix::testing::Rfc4648Encode(input);

    FUZZ_CHECK(service->Base64Decode(input) == decoded);
    FUZZ_CHECK(service->Base64Encode(input) == encoded);
    FUZZ_CHECK(service->Base64Decode(encoded) == input);

    for (const auto implementation : dispatch::kAllImplementations) {
        if (!dispatch::IsSupported(implementation)) {
            continue;
        }
        dispatch::ForceForTesting(implementation);
        const velmorantix::CBase64 codec;
        FUZZ_CHECK(codec.Decode(input) == decoded);
        FUZZ_CHECK(codec.Encode(input) == encoded);
    }
    dispatch::ResetForTesting();
    return 0;
}
