// The room the whole-buffer calls need, as functions: the wrapper's rules
// (sizes.hpp), for callers that size a buffer before the call. A size that
// a size_t cannot count is SIZE_MAX, which no call needs.
#include <cstddef>
#include <limits>

#include "capi/handles.hpp"

namespace {

constexpr std::size_t kUncountable = std::numeric_limits<std::size_t>::max();

} // namespace

extern "C" {

size_t velmorantix_encrypted_size(size_t length) {
    using namespace velmorantix::host;
    return length > detail::kMaxPaddable ? kUncountable : PaddedSize(length);
}

size_t velmorantix_decrypted_size(size_t length) {
    return velmorantix::host::DecryptedSize(length);
}

size_t velmorantix_base64_encoded_size(size_t length) {
    using namespace velmorantix::host;
    return length > detail::kMaxEncodable ? kUncountable : Base64EncodedSize(length);
}

size_t velmorantix_base64_decoded_size(size_t text_length) {
    return velmorantix::host::Base64DecodedBound(text_length);
}

} // extern "C"
