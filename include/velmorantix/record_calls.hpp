// Cipher's records calls (part of host.hpp, which a host includes): many
// messages in one call, laid out as records.hpp says. Each call's forms
// share their checks, in one order: the arguments as given (the key, the
// Into forms' outputs), then what the input holds (the sizes check the
// offsets and the records), then the room; the checked bodies write.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "velmorantix/cipher.hpp"
#include "velmorantix/pieces.hpp"
#include "velmorantix/records.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::host {

namespace detail {

// Lays texts end to end into out and their offsets into outOffsets; gives
// the bytes written.
inline std::size_t LayOutTexts(const std::vector<std::string>& texts, std::span<std::uint8_t> out,
                               std::span<std::uint64_t> outOffsets) noexcept {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        outOffsets[i] = at;
        if (!texts[i].empty()) {
            std::memcpy(out.data() + at, texts[i].data(), texts[i].size());
        }
        at += texts[i].size();
    }
    if (!outOffsets.empty()) {
        outOffsets[texts.size()] = at;
    }
    return static_cast<std::size_t>(at);
}

} // namespace detail

inline void Cipher::InPlace(std::span<std::uint8_t> blocks, ByteView key, bool encrypting) const {
    detail::InPieces(
        blocks.data(), blocks.size(), blocks.data(), detail::kMaxCallLength,
        [&](const std::uint8_t*, std::size_t length, std::uint8_t* piece) {
            const auto n = static_cast<std::int32_t>(length);
            Check(encrypting ? service_->Encrypt(piece, n, piece, KeyPointer(key), KeyLength(key))
                             : service_->Decrypt(piece, n, piece, KeyPointer(key), KeyLength(key)),
                  encrypting ? "encrypt" : "decrypt");
        });
}

inline void Cipher::CopyThrough(const std::uint8_t* in, std::span<std::uint8_t> out, ByteView key,
                                bool encrypting) const {
    // A stretch at a time, copied and then transformed in place while it is
    // still in the cache: faster than the module reading one buffer and
    // writing another far apart in memory. When out lies above in, the
    // stretches go from the last to the first, so none is written over
    // input still to be read.
    detail::InPieces(in, out.size(), out.data(), static_cast<std::size_t>(detail::kRecordStretch),
                     [&](const std::uint8_t* from, std::size_t n, std::uint8_t* to) {
                         std::memmove(to, from, n);
                         InPlace({to, n}, key, encrypting);
                     });
}

// Encrypting.

inline std::size_t Cipher::EncryptedRecordsSize(Offsets offsets) {
    // One pass with no branch a record: the records' zero fills summed and
    // offsets that decrease noted, the fault looked for only once there is
    // one. The size is the span the records cover and their fills.
    const std::size_t count = detail::RecordCount(offsets);
    bool decreasing = false;
    std::uint64_t fills = 0;
    for (std::size_t i = 0; i < count; ++i) {
        decreasing |= offsets[i + 1] < offsets[i];
        fills += ZeroFillOf(offsets[i + 1] - offsets[i]);
    }
    if (decreasing) {
        detail::CheckOffsets(offsets, std::numeric_limits<std::uint64_t>::max());
    }
    // At most 7 a record, so the sum cannot wrap where the offsets fit in
    // memory.
    std::uint64_t total = 0;
    detail::AddSize(total, count == 0 ? 0 : offsets[count] - offsets[0]);
    detail::AddSize(total, fills);
    return static_cast<std::size_t>(total);
}

inline std::size_t Cipher::EncryptedRecordsSize(Offsets offsets, std::uint64_t dataSize) {
    // An offset past the data is a fault of the offsets, as one that
    // decreases is: both come before a size too large.
    detail::CheckOffsets(offsets.empty() ? offsets : offsets.last(1), dataSize);
    return EncryptedRecordsSize(offsets);
}

inline void Cipher::encryptRecordsInto(ByteView data, Offsets offsets, BytesIn keyIn,
                                       std::span<std::uint8_t> out,
                                       std::span<std::uint64_t> outOffsets) const {
    const ByteView key = keyIn;
    CheckKey(key);
    detail::CheckOutputs(out, outOffsets, offsets.size());
    const std::size_t total = EncryptedRecordsSize(offsets, data.size());
    detail::CheckRoom(out, total);
    EncryptCheckedRecords(data, offsets, key, out.first(total), outOffsets);
}

inline Records Cipher::encryptRecords(ByteView data, Offsets offsets, BytesIn keyIn) const {
    const ByteView key = keyIn;
    CheckKey(key);
    Records records = detail::SizedRecords(EncryptedRecordsSize(offsets, data.size()), offsets);
    EncryptCheckedRecords(data, offsets, key, records.data,
                          detail::OutputOffsets(records, offsets));
    return records;
}

inline void Cipher::EncryptCheckedRecords(ByteView data, Offsets offsets, ByteView key,
                                          std::span<std::uint8_t> out,
                                          std::span<std::uint64_t> outOffsets) const {
    const std::size_t total = out.size();
    const std::size_t count = detail::RecordCount(offsets);
    detail::RecordsToRead in(data, offsets);
    if (count != 0 && total == offsets[count] - offsets[0]) {
        // Every record is whole blocks (none has a fill), so the records lie
        // in the output as they lie in the input: copied through the cipher
        // as one run, without laying them out one by one, in place if out
        // overlaps the data.
        in.keepOffsetsFrom(out, outOffsets);
        const std::uint64_t base = in.offsets()[0];
        try {
            CopyThrough(in.data().data() + base, out, key, true);
        } catch (...) {
            Wipe(out.data(), total);
            throw;
        }
        for (std::size_t i = 0; i <= count; ++i) {
            outOffsets[i] = in.offsets()[i] - base;
        }
        return;
    }
    // Each record laid into its padded place, and what is laid out
    // encrypted a stretch at a time while it is still in the cache. Laying
    // out moves each record by the fills before it, so output that overlaps
    // the records is laid from a copy of them.
    in.keepDataFrom(out, outOffsets);
    in.keepOffsetsFrom(out, outOffsets);
    std::uint64_t at = 0;
    try {
        for (std::size_t i = 0; i < count;) {
            const std::uint64_t from = at;
            i = detail::LayStretch(out.data(), in.data().data(), in.offsets().data(),
                                   outOffsets.data(), i, count, at);
            InPlace(out.subspan(from, at - from), key, true);
        }
    } catch (...) {
        Wipe(out.data(), total);
        throw;
    }
    if (!outOffsets.empty()) {
        outOffsets[count] = at;
    }
}

// Decrypting.

inline std::size_t Cipher::DecryptedRecordsSize(Offsets offsets) {
    return DecryptedRecordsSize(offsets, std::numeric_limits<std::uint64_t>::max());
}

inline std::size_t Cipher::DecryptedRecordsSize(Offsets offsets, std::uint64_t dataSize) {
    // One pass with no branch a record finds whether anything is wrong; only
    // then is the first fault looked for, an offset's before a record's,
    // wherever each lies.
    const std::size_t count = detail::RecordCount(offsets);
    bool decreasing = false;
    std::uint64_t lengths = 0;
    for (std::size_t i = 0; i < count; ++i) {
        decreasing |= offsets[i + 1] < offsets[i];
        lengths |= offsets[i + 1] - offsets[i];
    }
    if (decreasing || !IsWholeBlocks(lengths)) {
        detail::CheckOffsets(offsets, dataSize);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                CheckCiphertextLength(detail::RecordLength(offsets, i));
            } catch (const Error& e) {
                throw e.inRecord(i);
            }
        }
    }
    detail::CheckOffsets(offsets.empty() ? offsets : offsets.last(1), dataSize);
    std::uint64_t total = 0;
    detail::AddSize(total, offsets.empty() ? 0 : offsets.back() - offsets.front());
    return static_cast<std::size_t>(total);
}

inline std::size_t Cipher::decryptRecordsInto(ByteView data, Offsets offsets, BytesIn keyIn,
                                              std::span<std::uint8_t> out,
                                              std::span<std::uint64_t> outOffsets,
                                              bool keepPadding) const {
    const ByteView key = keyIn;
    CheckKey(key);
    detail::CheckOutputs(out, outOffsets, offsets.size());
    const std::size_t total = DecryptedRecordsSize(offsets, data.size());
    detail::CheckRoom(out, total);
    return DecryptCheckedRecords(data, offsets, key, out.first(total), outOffsets, keepPadding);
}

inline Records Cipher::decryptRecords(ByteView data, Offsets offsets, BytesIn keyIn,
                                      bool keepPadding) const {
    const ByteView key = keyIn;
    CheckKey(key);
    Records records = detail::SizedRecords(DecryptedRecordsSize(offsets, data.size()), offsets);
    records.data.resize(DecryptCheckedRecords(
        data, offsets, key, records.data, detail::OutputOffsets(records, offsets), keepPadding));
    return records;
}

inline std::size_t Cipher::DecryptCheckedRecords(ByteView data, Offsets offsets, ByteView key,
                                                 std::span<std::uint8_t> out,
                                                 std::span<std::uint64_t> outOffsets,
                                                 bool keepPadding) const {
    if (offsets.empty()) {
        return 0;
    }
    const std::size_t total = out.size();
    // The records lie end to end already: as few calls as the module takes
    // from the input into the output (in place if they overlap), then each
    // record's zero fill is taken out, within the output.
    detail::RecordsToRead in(data, offsets);
    in.keepOffsetsFrom(out, outOffsets);
    offsets = in.offsets();
    const std::uint64_t base = offsets.front();
    try {
        CopyThrough(data.data() + base, out.first(total), key, false);
    } catch (...) {
        Wipe(out.data(), total);
        throw;
    }
    const std::size_t count = detail::RecordCount(offsets);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(detail::RecordLength(offsets, i));
        const std::uint8_t* record = out.data() + (offsets[i] - base);
        const std::size_t kept = keepPadding ? n : LengthWithoutZeroFill({record, n});
        if (kept != 0 && out.data() + at != record) {
            std::memmove(out.data() + at, record, kept);
        }
        outOffsets[i] = at;
        at += kept;
    }
    outOffsets[count] = at;
    // What moved leaves copies of plaintext behind it.
    Wipe(out.data() + at, total - static_cast<std::size_t>(at));
    return static_cast<std::size_t>(at);
}

// Base64 text of records.

inline std::size_t Cipher::Base64EncodedRecordsSize(Offsets offsets) {
    return Base64EncodedRecordsSize(offsets, std::numeric_limits<std::uint64_t>::max());
}

inline std::size_t Cipher::Base64EncodedRecordsSize(Offsets offsets, std::uint64_t dataSize) {
    detail::CheckOffsets(offsets, dataSize);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < detail::RecordCount(offsets); ++i) {
        try {
            detail::AddSize(total, host::Base64EncodedSize(detail::RecordLength(offsets, i)));
        } catch (const Error& e) {
            throw e.inRecord(i);
        }
    }
    return static_cast<std::size_t>(total);
}

inline void Cipher::base64EncodeRecordsInto(ByteView data, Offsets offsets,
                                            std::span<std::uint8_t> out,
                                            std::span<std::uint64_t> outOffsets) const {
    detail::CheckOutputs(out, outOffsets, offsets.size());
    const std::size_t total = Base64EncodedRecordsSize(offsets, data.size());
    detail::CheckRoom(out, total);
    EncodeCheckedRecords(data, offsets, out.first(total), outOffsets);
}

inline Records Cipher::base64EncodeRecords(ByteView data, Offsets offsets) const {
    Records records = detail::SizedRecords(Base64EncodedRecordsSize(offsets, data.size()), offsets);
    EncodeCheckedRecords(data, offsets, records.data, detail::OutputOffsets(records, offsets));
    return records;
}

inline void Cipher::EncodeCheckedRecords(ByteView data, Offsets offsets,
                                         std::span<std::uint8_t> out,
                                         std::span<std::uint64_t> outOffsets) const {
    const std::size_t total = out.size();
    const std::size_t count = detail::RecordCount(offsets);
    // The data is laid out before anything is written; the offsets are read
    // again as the output is written.
    detail::RecordsToRead in(data, offsets);
    in.keepOffsetsFrom(out, outOffsets);
    offsets = in.offsets();
    // Each record zero-filled to whole groups of three, so that one call
    // encodes them all; a record's filled bytes then become its "=".
    std::string laid(total / detail::kGroupCharacters * detail::kGroupBytes, '\0');
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(detail::RecordLength(offsets, i));
        if (n != 0) {
            std::memcpy(laid.data() + at, data.data() + offsets[i], n);
        }
        at += Base64Groups(n) * detail::kGroupBytes;
    }
    const std::string text = service_->Base64Encode(laid);
    if (text.size() != total) {
        throw Error(Error::Kind::Module, "the module's Base64 text of the records has " +
                                             std::to_string(text.size()) + " characters, not " +
                                             std::to_string(total));
    }
    if (total != 0) {
        std::memcpy(out.data(), text.data(), total);
    }
    at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(detail::RecordLength(offsets, i));
        outOffsets[i] = at;
        at += Base64Groups(n) * detail::kGroupCharacters;
        for (std::uint64_t fill = Base64Groups(n) * detail::kGroupBytes - n; fill > 0; --fill) {
            out[at - fill] = '=';
        }
    }
    if (!outOffsets.empty()) {
        outOffsets[count] = at;
    }
}

// Decoding records of Base64 text.

inline std::size_t Cipher::Base64DecodedRecordsSize(ByteView text, Offsets offsets,
                                                    Base64Mode mode) {
    detail::CheckOffsets(offsets, text.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < detail::RecordCount(offsets); ++i) {
        // An empty text decodes to nothing; its pointer may be null.
        if (detail::RecordLength(offsets, i) == 0) {
            continue;
        }
        const std::string_view record(reinterpret_cast<const char*>(text.data()) + offsets[i],
                                      static_cast<std::size_t>(detail::RecordLength(offsets, i)));
        try {
            detail::AddSize(total, Base64DecodedSize(record, mode));
        } catch (const Error& e) {
            throw e.inRecord(i);
        }
    }
    return static_cast<std::size_t>(total);
}

inline std::size_t Cipher::base64DecodeRecordsInto(ByteView text, Offsets offsets,
                                                   std::span<std::uint8_t> out,
                                                   std::span<std::uint64_t> outOffsets,
                                                   Base64Mode mode) const {
    // Both modes read every text before they write: any overlap is exact.
    detail::CheckOutputs(out, outOffsets, offsets.size());
    detail::CheckOffsets(offsets, text.size());
    if (mode == Base64Mode::Lenient) {
        const DecodedTexts decoded = DecodeEachLeniently(text, offsets);
        if (out.size() < decoded.total) {
            // The room is told as the size gives it: the most the texts
            // can decode to.
            detail::CheckRoom(out, Base64DecodedRecordsSize(text, offsets, mode));
        }
        return detail::LayOutTexts(decoded.texts, out, outOffsets);
    }
    const LaidText laid = LayStrictTexts(text, offsets);
    detail::CheckRoom(out, laid.total);
    return DecodeLaidTexts(laid, out, outOffsets);
}

inline Records Cipher::base64DecodeRecords(ByteView text, Offsets offsets, Base64Mode mode) const {
    detail::CheckOffsets(offsets, text.size());
    if (mode == Base64Mode::Lenient) {
        const DecodedTexts decoded = DecodeEachLeniently(text, offsets);
        Records records = detail::SizedRecords(decoded.total, offsets);
        detail::LayOutTexts(decoded.texts, records.data, detail::OutputOffsets(records, offsets));
        return records;
    }
    // The texts are checked once, as they are laid out, which sizes the
    // output too.
    const LaidText laid = LayStrictTexts(text, offsets);
    Records records = detail::SizedRecords(laid.total, offsets);
    DecodeLaidTexts(laid, records.data, detail::OutputOffsets(records, offsets));
    return records;
}

inline Cipher::DecodedTexts Cipher::DecodeEachLeniently(ByteView text, Offsets offsets) const {
    // The module's own rules hold for each text alone: one call each.
    const std::size_t count = detail::RecordCount(offsets);
    DecodedTexts decoded;
    decoded.texts.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (detail::RecordLength(offsets, i) != 0) {
            decoded.texts[i] = service_->Base64Decode(
                std::string(reinterpret_cast<const char*>(text.data()) + offsets[i],
                            static_cast<std::size_t>(detail::RecordLength(offsets, i))));
        }
        decoded.total += decoded.texts[i].size();
    }
    return decoded;
}

inline Cipher::LaidText Cipher::LayStrictTexts(ByteView text, Offsets offsets) {
    // Each text checked as it is laid out as whole groups (line breaks out,
    // "=" and a short last group made up with "A", which decodes to the
    // zero bits they stand for), so that one call decodes them all; each
    // record then keeps the bytes its own text holds. Nothing is written to
    // the output until every text has passed.
    const std::size_t count = detail::RecordCount(offsets);
    LaidText laid;
    laid.text.reserve(text.size() + static_cast<std::size_t>(detail::kGroupCharacters - 1) * count);
    laid.lengths.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // An empty text decodes to nothing and lays out nothing; its
        // pointer may be null, which no libc call may be given.
        if (detail::RecordLength(offsets, i) == 0) {
            continue;
        }
        const std::string_view record(reinterpret_cast<const char*>(text.data()) + offsets[i],
                                      static_cast<std::size_t>(detail::RecordLength(offsets, i)));
        try {
            laid.lengths[i] = Base64Check::Whole(record.data(), record.size());
        } catch (const Error& e) {
            throw e.inRecord(i);
        }
        detail::AddSize(laid.total, laid.lengths[i]);
        const std::size_t start = laid.text.size();
        Base64Check::AppendWithoutLineBreaks(record.data(), record.size(), laid.text);
        while (laid.text.size() > start && laid.text.back() == '=') {
            laid.text.pop_back();
        }
        const std::size_t characters = laid.text.size() - start;
        laid.text.append((detail::kGroupCharacters - characters % detail::kGroupCharacters) %
                             detail::kGroupCharacters,
                         'A');
    }
    return laid;
}

inline std::size_t Cipher::DecodeLaidTexts(const LaidText& laid, std::span<std::uint8_t> out,
                                           std::span<std::uint64_t> outOffsets) const {
    const std::string decoded = service_->Base64Decode(laid.text);
    const std::uint64_t holds = Base64DecodedLength(laid.text.size());
    if (decoded.size() != holds) {
        throw Error(Error::Kind::Module,
                    "the module decoded " + detail::CountOfBytes(decoded.size()) +
                        " of records' text that holds " + std::to_string(holds));
    }
    const std::size_t count = laid.lengths.size();
    std::uint64_t at = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        outOffsets[i] = at;
        const auto n = static_cast<std::size_t>(laid.lengths[i]);
        if (n != 0) {
            std::memcpy(out.data() + at, decoded.data() + from, n);
        }
        at += n;
        from += Base64Groups(n) * detail::kGroupBytes;
    }
    if (!outOffsets.empty()) {
        outOffsets[count] = at;
    }
    return static_cast<std::size_t>(at);
}

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
