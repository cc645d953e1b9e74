// Streams: the wrapper's Encryptor and Decryptor behind a handle, their
// output laid out in the handle's scratch buffer and copied to the caller's.
#include <cstring>
#include <memory>
#include <variant>

#include "capi/handles.hpp"

namespace {

using velmorantix::host::Decryptor;
using velmorantix::host::Encryptor;

// Both kinds of stream are made here; make only chooses the variant's alternative. *stream is set
// to NULL before anything else can fail, so a failed call leaves no stale handle. On success the
// caller owns the stream and releases it with velmorantix_stream_free.
velmorantix_result NewStream(const velmorantix_module* module, const void* key,
                             std::size_t keyLength, velmorantix_stream** stream, const auto& make) {
    using namespace velmorantix::capi;
    if (stream == nullptr) {
        return NullArgument("stream");
    }
    *stream = nullptr;
    return Guarded([&] {
        // Must come before make, which is handed module->cipher.
        if (module == nullptr) {
            return NullArgument("module");
        }
        if (auto failed = BadKey(key, keyLength)) {
            return *failed;
        }
        *stream = new velmorantix_stream{make(module->cipher, Bytes(key, keyLength)), {}};
        return VELMORANTIX_OK;
    });
}

// A stream's output rule: out must have the room needed, and may be NULL
// only when that is none (no size query: the call would take data in).
std::optional<velmorantix_result> ShortRoom(const void* out, std::size_t capacity,
                                            std::size_t needed, std::size_t* outLength) {
    using namespace velmorantix::capi;
    // Nothing will be copied, so even a NULL out is accepted.
    if (needed == 0) {
        return std::nullopt;
    }
    // Without this check SizeQueryOrShortRoom would take NULL for a size query and return OK, and
    // the caller would believe its data had been taken in.
    if (out == nullptr) {
        return NullArgument("out");
    }
    return SizeQueryOrShortRoom(out, capacity, needed, outLength);
}

// Copies what the stream laid out in its scratch buffer to out, and wipes it
// there: a decryptor's is plaintext.
void Deliver(velmorantix_stream& stream, void* out, std::size_t* outLength) {
    // out may be NULL when there is no output, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (!stream.scratch.empty()) {
        std::memcpy(out, stream.scratch.data(), stream.scratch.size());
    }
    *outLength = stream.scratch.size();
    // The wipe has to come before clear, which sets the size to 0 and would leave nothing to wipe.
    // clear keeps the capacity, so the next update can reuse the buffer.
    velmorantix::host::Wipe(stream.scratch.data(), stream.scratch.size());
    stream.scratch.clear();
}

} // namespace

extern "C" {

velmorantix_result velmorantix_encryptor_new(const velmorantix_module* module, const void* key,
                                             size_t key_length, velmorantix_stream** stream) {
    return NewStream(module, key, key_length, stream,
                     [](const velmorantix::host::Cipher& cipher, velmorantix::host::ByteView k) {
                         return std::variant<Encryptor, Decryptor>(std::in_place_type<Encryptor>,
                                                                   cipher, k);
                     });
}

velmorantix_result velmorantix_decryptor_new(const velmorantix_module* module, const void* key,
                                             size_t key_length, int keep_padding,
                                             velmorantix_stream** stream) {
    return NewStream(module, key, key_length, stream,
                     [&](const velmorantix::host::Cipher& cipher, velmorantix::host::ByteView k) {
                         // Any nonzero keep_padding counts as true. Capturing it by reference is
                         // fine because make runs before NewStream returns.
                         return std::variant<Encryptor, Decryptor>(std::in_place_type<Decryptor>,
                                                                   cipher, k, keep_padding != 0);
                     });
}

velmorantix_result velmorantix_stream_update(velmorantix_stream* stream, const void* data,
                                             size_t length, void* out, size_t out_capacity,
                                             size_t* out_length) {
    using namespace velmorantix::capi;
    return Producing(stream, data, length, out_length, "data", [&] {
        // The room is checked before the stream sees the data, so after a short-room failure the
        // same call can be repeated with a larger buffer. Deliver does not look at the capacity
        // again: it relies on this size covering all that update lays out.
        if (auto failed = ShortRoom(out, out_capacity,
                                    velmorantix_stream_update_size(stream, length), out_length)) {
            return *failed;
        }
        // The scratch buffer is empty at this point after an earlier delivery, since Deliver
        // clears it.
        std::visit([&](auto& s) { s.update(Bytes(data, length), stream->scratch); },
                   stream->stream);
        Deliver(*stream, out, out_length);
        return VELMORANTIX_OK;
    });
}

velmorantix_result velmorantix_stream_finish(velmorantix_stream* stream, void* out,
                                             size_t out_capacity, size_t* out_length) {
    using namespace velmorantix::capi;
    // There is no input, so NULL and 0 are passed, which the input check accepts; "data" is never
    // reported from here.
    return Producing(stream, nullptr, 0, out_length, "data", [&] {
        if (auto failed =
                ShortRoom(out, out_capacity, velmorantix_stream_finish_size(stream), out_length)) {
            return *failed;
        }
        std::visit([&](auto& s) { s.finish(stream->scratch); }, stream->stream);
        Deliver(*stream, out, out_length);
        return VELMORANTIX_OK;
    });
}

// A NULL stream gives 0, as a plain size has no way to tell an error and the last error is not
// set.
size_t velmorantix_stream_update_size(const velmorantix_stream* stream, size_t length) {
    if (stream == nullptr) {
        return 0;
    }
    return std::visit([&](const auto& s) { return s.updateSize(length); }, stream->stream);
}

size_t velmorantix_stream_finish_size(const velmorantix_stream* stream) {
    if (stream == nullptr) {
        return 0;
    }
    return std::visit([](const auto& s) { return s.finishSize(); }, stream->stream);
}

void velmorantix_stream_free(velmorantix_stream* stream) {
    if (stream == nullptr) {
        return;
    }
    // Wipes the capacity rather than the size: Deliver leaves the size at 0, while the allocation
    // behind it is still there. It must happen before delete gives the memory back.
    velmorantix::host::Wipe(stream->scratch.data(), stream->scratch.capacity());
    delete stream;
}

} // extern "C"
