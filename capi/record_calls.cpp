// Records: the wrapper's batch calls over C buffers and offsets.
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "capi/handles.hpp"

namespace {

using velmorantix::host::Base64Mode;
using velmorantix::host::ByteView;
using velmorantix::host::Cipher;
using velmorantix::host::Offsets;

// The most records a call takes: more, and their count + 1 offsets would be
// an array larger than a size_t counts in bytes (a count of SIZE_MAX would
// wrap count + 1 to none).
constexpr std::size_t kMaxRecords =
    std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t) - 1;

// Whether a size_t counts n: only not where it is narrower than an offset.
constexpr bool CountsAsSize(std::uint64_t n) noexcept {
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        return n <= std::numeric_limits<std::size_t>::max();
    }
    return true;
}

// A records call's arguments and the checks of the C side only: the handle,
// the pointers and the count. What the offsets and records hold and the
// room are the wrapper's to check.
struct RecordCall {
    const velmorantix_module* module;
    const void* data;
    // Holds count + 1 entries unless NULL; the last one is the length of the input. With count 2
    // and offsets 0, 5, 12 the input is 12 bytes.
    const std::uint64_t* offsets;
    std::size_t count;
    void* out;
    std::size_t outCapacity;
    // Room for count + 1 entries, one more than there are records. It may be NULL in a size query.
    std::uint64_t* outOffsets;
    std::size_t* outLength;

    std::optional<velmorantix_result> Bad() const {
        using namespace velmorantix::capi;
        if (module == nullptr) {
            return NullArgument("module");
        }
        if (outLength == nullptr) {
            return NullArgument("out_length");
        }
        if (count > kMaxRecords) {
            return Fail(VELMORANTIX_ERROR_TOO_LARGE,
                        "a count of " + std::to_string(count) +
                            " records is more than an array of offsets can hold");
        }
        if (offsets == nullptr && count != 0) {
            return NullArgument("offsets");
        }
        if (out != nullptr && outOffsets == nullptr) {
            return NullArgument("out_offsets");
        }
        // The last offset is the data's length, which must be a size_t.
        if (offsets != nullptr && !CountsAsSize(offsets[count])) {
            return Fail(VELMORANTIX_ERROR_TOO_LARGE, "the last offset (" +
                                                         std::to_string(offsets[count]) +
                                                         ") is more than a size_t counts");
        }
        // Data may be NULL only when it is empty: when the last offset is 0.
        if (data == nullptr && offsets != nullptr && offsets[count] != 0) {
            return NullArgument("data");
        }
        return std::nullopt;
    }
    // No offsets (count 0) are the one offset 0 of no records, so that
    // out_offsets[0] is written as for any other count.
    Offsets offsetSpan() const {
        static constexpr std::uint64_t kNoRecords[1] = {0};
        return offsets == nullptr ? Offsets(kNoRecords) : Offsets(offsets, count + 1);
    }
    // The input, as far as the last offset reaches.
    ByteView input() const {
        return {static_cast<const std::uint8_t*>(data),
                offsets == nullptr || data == nullptr ? 0
                                                      : static_cast<std::size_t>(offsets[count])};
    }
    std::span<std::uint8_t> output() const {
        return {static_cast<std::uint8_t*>(out), outCapacity};
    }
    std::span<std::uint64_t> outputOffsets() const {
        return {outOffsets, outOffsets == nullptr ? 0 : count + 1};
    }
    // The output's length, once the call has written it.
    std::size_t written() const { return static_cast<std::size_t>(outOffsets[count]); }
};

// A cipher's records call's key.
struct Key {
    const void* bytes;
    std::size_t length;
};

// Runs a records call: the C checks and the key (where there is one), then
// a size query (out NULL) or the call itself, each giving *out_length. The
// wrapper's calls check the room themselves, as they check the records,
// which saves a pass over the offsets; short room is told with the room
// needed (Guarded).
template <typename Size, typename Into>
velmorantix_result Run(const RecordCall& call, std::optional<Key> key, Size&& size, Into&& into) {
    return velmorantix::capi::Guarded(
        [&] {
            if (auto failed = call.Bad()) {
                return *failed;
            }
            if (key) {
                if (auto failed = velmorantix::capi::BadKey(key->bytes, key->length)) {
                    return *failed;
                }
            }
            *call.outLength = call.out == nullptr ? size() : into();
            return VELMORANTIX_OK;
        },
        call.outLength);
}

// Encrypting (no keepPadding) or decrypting records. The module is read
// only once Run has checked it is there.
velmorantix_result CipherRecords(const RecordCall& call, Key key, std::optional<bool> keepPadding) {
    const ByteView keyBytes = velmorantix::capi::Bytes(key.bytes, key.length);
    if (!keepPadding) {
        return Run(
            call, key, [&] { return Cipher::EncryptedRecordsSize(call.offsetSpan()); },
            [&] {
                call.module->cipher.encryptRecordsInto(call.input(), call.offsetSpan(), keyBytes,
                                                       call.output(), call.outputOffsets());
                return call.written();
            });
    }
    return Run(
        call, key, [&] { return Cipher::DecryptedRecordsSize(call.offsetSpan()); },
        [&] {
            return call.module->cipher.decryptRecordsInto(call.input(), call.offsetSpan(), keyBytes,
                                                          call.output(), call.outputOffsets(),
                                                          *keepPadding);
        });
}

velmorantix_result DecodeRecords(const RecordCall& call, Base64Mode mode) {
    return Run(
        call, std::nullopt,
        [&] { return Cipher::Base64DecodedRecordsSize(call.input(), call.offsetSpan(), mode); },
        [&] {
            return call.module->cipher.base64DecodeRecordsInto(
                call.input(), call.offsetSpan(), call.output(), call.outputOffsets(), mode);
        });
}

} // namespace

// The output pointers are written through RecordCall, which the check
// does not follow.
// NOLINTBEGIN(readability-non-const-parameter)
extern "C" {

velmorantix_result velmorantix_encrypt_records(const velmorantix_module* module, const void* data,
                                               const uint64_t* offsets, size_t count,
                                               const void* key, size_t key_length, void* out,
                                               size_t out_capacity, uint64_t* out_offsets,
                                               size_t* out_length) {
    return CipherRecords({module, data, offsets, count, out, out_capacity, out_offsets, out_length},
                         {key, key_length}, std::nullopt);
}

velmorantix_result velmorantix_decrypt_records(const velmorantix_module* module, const void* data,
                                               const uint64_t* offsets, size_t count,
                                               const void* key, size_t key_length, int keep_padding,
                                               void* out, size_t out_capacity,
                                               uint64_t* out_offsets, size_t* out_length) {
    return CipherRecords({module, data, offsets, count, out, out_capacity, out_offsets, out_length},
                         {key, key_length}, keep_padding != 0);
}

velmorantix_result velmorantix_base64_encode_records(const velmorantix_module* module,
                                                     const void* data, const uint64_t* offsets,
                                                     size_t count, char* text, size_t text_capacity,
                                                     uint64_t* text_offsets, size_t* text_length) {
    const RecordCall call{module, data,          offsets,      count,
                          text,   text_capacity, text_offsets, text_length};
    return Run(
        call, std::nullopt, [&] { return Cipher::Base64EncodedRecordsSize(call.offsetSpan()); },
        [&] {
            module->cipher.base64EncodeRecordsInto(call.input(), call.offsetSpan(), call.output(),
                                                   call.outputOffsets());
            return call.written();
        });
}

velmorantix_result velmorantix_base64_decode_records(const velmorantix_module* module,
                                                     const char* text, const uint64_t* offsets,
                                                     size_t count, void* out, size_t out_capacity,
                                                     uint64_t* out_offsets, size_t* out_length) {
    // The RecordCall built here lives until DecodeRecords returns, so passing it by reference is
    // enough.
    return DecodeRecords({module, text, offsets, count, out, out_capacity, out_offsets, out_length},
                         Base64Mode::Strict);
}

velmorantix_result velmorantix_base64_decode_records_lenient(
    const velmorantix_module* module, const char* text, const uint64_t* offsets, size_t count,
    void* out, size_t out_capacity, uint64_t* out_offsets, size_t* out_length) {
    // A lenient size query may give more than the texts decode to, so the length must be taken
    // from the call that decoded them.
    return DecodeRecords({module, text, offsets, count, out, out_capacity, out_offsets, out_length},
                         Base64Mode::Lenient);
}

} // extern "C"
// NOLINTEND(readability-non-const-parameter)
