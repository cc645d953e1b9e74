// A header-only C++ wrapper for hosts of the module.
//
//   const velmorantix::host::Module module; // the installed module
//   const velmorantix::host::Cipher cipher = module.cipher();
//   std::vector<std::uint8_t> sealed = cipher.encrypt("attack at dawn", key);
//   std::string text = cipher.base64Encode(sealed);
//   std::vector<std::uint8_t> plain = cipher.decrypt(cipher.base64DecodeBytes(text), key);
//
// Module loads the installed module (module_locator.hpp) or a file (dlopen,
// or LoadLibraryExW on Windows; see module_library.hpp) and takes the
// module's plugin and cipher service;
// Cipher does the size query and buffer sizing and turns result codes into
// exceptions that say what was wrong; Encryptor and Decryptor take data of
// any length in pieces. Errors are thrown as velmorantix::host::Error. Link
// with -ldl on C libraries that need it.
//
// Data and keys may be any contiguous bytes: std::vector, std::array,
// std::span (const or not), std::string, std::string_view, of std::uint8_t,
// unsigned char, char or std::byte, arrays of those byte types, and string
// literals (their text, without the terminating zero).
//
// Requirement: the host must use the same C++ standard library and string
// ABI as the module, since two of the service's operations pass std::string;
// string_abi.hpp checks this when the host compiles.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmorantix/base64_check.hpp"
#include "velmorantix/constants.h"
#include "velmorantix/error.hpp"
#include "velmorantix/module_library.hpp"
#include "velmorantix/module_locator.hpp"
#include "velmorantix/records.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::host {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The most key bytes the cipher uses; the wrapper refuses longer keys rather
// than let the extra bytes be ignored.
inline constexpr std::size_t kMaxKeyLength = VELMORANTIX_MAX_KEY_LENGTH;

// How Base64 text is read. Strict: as an encoder writes it, line breaks
// skipped, anything else refused with the offset (base64_check.hpp).
// Lenient: exactly the module's decoder, which refuses nothing and counts a
// line break as a character; the tool's --lenient takes them out first.
enum class Base64Mode { Strict, Lenient };

// The one-byte types data comes in.
template <typename T>
concept ByteType = std::same_as<T, std::uint8_t> || std::same_as<T, unsigned char> ||
    std::same_as<T, char> || std::same_as<T, std::byte>;

// Contiguous bytes of any of those types. Arrays of char are left out: a
// char array is a string literal's, read as text up to its zero.
template <typename R>
concept ByteRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    ByteType<std::remove_cv_t<std::ranges::range_value_t<R>>> &&
    !(std::is_array_v<std::remove_cvref_t<R>> &&
      std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, char>);

// Contiguous bytes that can be written.
template <typename R>
concept WritableByteRange =
    ByteRange<R> && !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

inline ByteView AsBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes to read, given as any ByteRange or as C text, so data and keys of
// every kind mix freely.
class BytesIn {
public:
    // Constrained to byte ranges, which BytesIn is not, so the copy and move
    // constructors stay in use.
    template <ByteRange R>
    // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
    BytesIn(R&& bytes) noexcept
        : view_(reinterpret_cast<const std::uint8_t*>(std::ranges::data(bytes)),
                std::ranges::size(bytes)) {}
    BytesIn(const std::uint8_t* data, std::size_t size) noexcept : view_(data, size) {}
    BytesIn(const char* text) noexcept // NOLINT(google-explicit-constructor)
        : view_(AsBytes(text != nullptr ? std::string_view(text) : std::string_view())) {}
    operator ByteView() const noexcept { return view_; } // NOLINT(google-explicit-constructor)
    ByteView view() const noexcept { return view_; }

private:
    ByteView view_;
};

// Bytes to write, given as any writable ByteRange.
class BytesOut {
public:
    template <WritableByteRange R>
    // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
    BytesOut(R&& bytes) noexcept
        : view_(reinterpret_cast<std::uint8_t*>(std::ranges::data(bytes)),
                std::ranges::size(bytes)) {}
    BytesOut(std::uint8_t* data, std::size_t size) noexcept : view_(data, size) {}
    operator std::span<std::uint8_t>() const noexcept { // NOLINT(google-explicit-constructor)
        return view_;
    }
    std::span<std::uint8_t> view() const noexcept { return view_; }

private:
    std::span<std::uint8_t> view_;
};

namespace detail {

inline std::string CountOfBytes(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A key of at most kMaxKeyLength bytes, copied, and wiped when it goes.
class KeyCopy {
public:
    explicit KeyCopy(ByteView key);
    ~KeyCopy() { Wipe(bytes_.data(), bytes_.size()); }
    KeyCopy(const KeyCopy& other) noexcept = default;
    KeyCopy& operator=(const KeyCopy& other) noexcept = default;
    ByteView view() const noexcept { return {bytes_.data(), length_}; }

private:
    std::array<std::uint8_t, kMaxKeyLength> bytes_{};
    std::size_t length_ = 0;
};

} // namespace detail

// How many bytes of a decrypted buffer are left once the zero fill of its
// last block (at most 7 trailing zero bytes) is dropped. Plaintext that
// itself ends in zero bytes loses them too: keep the padding to avoid that.
inline std::size_t LengthWithoutZeroFill(ByteView plain) noexcept {
    std::size_t n = plain.size();
    const std::size_t floor = n >= 7 ? n - 7 : 0;
    while (n > floor && plain[n - 1] == 0) {
        --n;
    }
    return n;
}

class Encryptor;
class Decryptor;

// The cipher service. It stays valid for the life of the process (see
// Module). Calls may come from several threads at once.
class Cipher {
public:
    explicit Cipher(ICryptService* service) : service_(service) {}

    // The ciphertext size of n bytes of plaintext: n rounded up to blocks.
    static std::size_t PaddedSize(std::size_t n) noexcept { return (n + 7) / 8 * 8; }
    // The same, refusing a size that would not fit in a size_t.
    static std::size_t CheckedPaddedSize(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() - 7) {
            throw Error(Error::Kind::TooLarge,
                        "input of " + std::to_string(n) + " bytes cannot be padded");
        }
        return PaddedSize(n);
    }
    // Ciphertext must be whole blocks.
    static void CheckCiphertextLength(std::uint64_t n) {
        if (n % 8 != 0) {
            throw Error(Error::Kind::NotWholeBlocks, "ciphertext of " + detail::CountOfBytes(n) +
                                                         " is not a whole number of 8-byte blocks");
        }
    }
    // The length of the Base64 text of n bytes: 4 characters for every 3
    // bytes or part of them.
    static std::size_t Base64EncodedSize(std::size_t n) {
        const std::size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
        if (groups > std::numeric_limits<std::size_t>::max() / 4) {
            throw Error(Error::Kind::TooLarge,
                        "the text of " + std::to_string(n) + " bytes is too long to count");
        }
        return groups * 4;
    }
    // How many bytes text decodes to: exactly, in strict mode (which checks
    // it first); in lenient mode the most it can (3 for every 4 characters).
    static std::size_t Base64DecodedSize(std::string_view text, Base64Mode mode) {
        if (mode == Base64Mode::Strict) {
            return static_cast<std::size_t>(Base64Check::Whole(text.data(), text.size()));
        }
        constexpr std::size_t kTail[4] = {0, 1, 1, 2};
        return text.size() / 4 * 3 + kTail[text.size() % 4];
    }

    // Empty plaintext gives empty ciphertext.
    Bytes encrypt(BytesIn plainIn, BytesIn key) const {
        const ByteView plain = plainIn;
        Bytes out(PaddedSize(plain.size()));
        encryptInto(plain, out, key);
        return out;
    }

    // Encrypts into out, which must hold PaddedSize(plain.size()) bytes. The
    // two may overlap in any way.
    void encryptInto(BytesIn plainIn, BytesOut outIn, BytesIn keyIn) const {
        const ByteView plain = plainIn;
        const std::span<std::uint8_t> out = outIn;
        const ByteView key = keyIn;
        CheckKey(key);
        if (plain.size() > static_cast<std::size_t>(kMaxBufferLength)) {
            throw Error(Error::Kind::TooLarge, "input of " + std::to_string(plain.size()) +
                                                   " bytes is larger than one call takes (" +
                                                   std::to_string(kMaxBufferLength) +
                                                   "); an Encryptor takes any length");
        }
        if (out.size() != PaddedSize(plain.size())) {
            throw Error(Error::Kind::Argument, "output buffer must hold exactly the padded size");
        }
        if (plain.empty()) {
            return;
        }
        const auto n = static_cast<std::int32_t>(plain.size());
        Check(service_->Encrypt(plain.data(), n, out.data(), KeyPointer(key), KeyLength(key)),
              "encrypt");
    }

    // The plaintext without the zero fill of its last block (its trailing
    // zero bytes, at most 7), or with it when keepPadding is set. Plaintext
    // that itself ends in zero bytes loses them too: keep the padding and
    // the length to avoid that. Empty ciphertext gives empty plaintext.
    Bytes decrypt(BytesIn cipherIn, BytesIn key, bool keepPadding = false) const {
        const ByteView cipher = cipherIn;
        Bytes out(cipher.size());
        out.resize(decryptInto(cipher, out, key, keepPadding));
        return out;
    }

    // Decrypts into out, which must be as large as cipher (it may be cipher,
    // or overlap it in any way), and gives the length of the plaintext:
    // without the zero fill, or all of it when keepPadding is set.
    std::size_t decryptInto(BytesIn cipherIn, BytesOut outIn, BytesIn keyIn,
                            bool keepPadding = false) const {
        const ByteView cipher = cipherIn;
        const std::span<std::uint8_t> out = outIn;
        const ByteView key = keyIn;
        CheckKey(key);
        CheckCiphertextLength(cipher.size());
        if (cipher.size() > static_cast<std::size_t>(kMaxBufferLength)) {
            throw Error(Error::Kind::TooLarge, "ciphertext of " + std::to_string(cipher.size()) +
                                                   " bytes is larger than one call takes; a "
                                                   "Decryptor takes any length");
        }
        if (out.size() != cipher.size()) {
            throw Error(Error::Kind::Argument, "output buffer must be as large as the ciphertext");
        }
        if (cipher.empty()) {
            return 0;
        }
        const auto n = static_cast<std::int32_t>(cipher.size());
        Check(service_->Decrypt(cipher.data(), n, out.data(), KeyPointer(key), KeyLength(key)),
              "decrypt");
        return keepPadding ? out.size() : LengthWithoutZeroFill(out);
    }

    // Streams: data of any length in pieces of any size, the same bytes as
    // one call. The key is copied (and wiped when the stream goes).
    Encryptor encryptor(BytesIn key) const;
    Decryptor decryptor(BytesIn key, bool keepPadding = false) const;

    std::string base64Encode(BytesIn bytesIn) const {
        const ByteView bytes = bytesIn;
        return service_->Base64Encode(
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // The bytes of Base64 text. Strict by default: line breaks are skipped,
    // and text that is not as an encoder writes it throws Error
    // (InvalidBase64) naming the offset of the fault. Lenient: the module's
    // decoder as it is, which never fails (see ICryptService::Base64Decode);
    // to read wrapped text as the tool's --lenient does, erase its '\r' and
    // '\n' first (std::erase_if).
    std::string base64Decode(const std::string& text, Base64Mode mode = Base64Mode::Strict) const {
        if (mode == Base64Mode::Lenient) {
            return service_->Base64Decode(text);
        }
        const std::size_t expected = Base64DecodedSize(text, mode);
        std::string decoded = service_->Base64Decode(WithoutLineBreaks(text));
        if (decoded.size() != expected) {
            throw Error(Error::Kind::Module,
                        "the module decoded " + detail::CountOfBytes(decoded.size()) +
                            " of Base64 text that holds " + std::to_string(expected));
        }
        return decoded;
    }
    Bytes base64DecodeBytes(const std::string& text, Base64Mode mode = Base64Mode::Strict) const {
        const std::string bytes = base64Decode(text, mode);
        return {bytes.begin(), bytes.end()};
    }

    // Records: many messages in one call, each exactly as its own call
    // would give (records.hpp has the layout). The Into forms write into
    // out and outOffsets (as many as offsets; the first is 0), and give the
    // bytes written; the Sizes give the room out needs, having checked the
    // offsets. A record that fails fails the batch, named by its index, and
    // nothing is written. Like the whole-buffer calls, the Into forms are
    // exact however out overlaps the data and outOffsets the offsets (or
    // each the other): decrypting, and encrypting records of whole blocks,
    // go through in place in the order that keeps the input; the other
    // batches read what an output overlaps from a copy. out and outOffsets
    // must not overlap each other (Error::Kind::Overlap).
    static std::size_t EncryptedRecordsSize(Offsets offsets);
    void encryptRecordsInto(ByteView data, Offsets offsets, BytesIn key,
                            std::span<std::uint8_t> out, std::span<std::uint64_t> outOffsets) const;
    Records encryptRecords(ByteView data, Offsets offsets, BytesIn key) const;
    template <std::ranges::input_range R> Records encryptRecords(R&& records, BytesIn key) const {
        const Records joined = Joined(records);
        return encryptRecords(joined.data, joined.offsets, key);
    }

    // Every record must be whole blocks; without keepPadding each loses its
    // own zero fill.
    static std::size_t DecryptedRecordsSize(Offsets offsets);
    std::size_t decryptRecordsInto(ByteView data, Offsets offsets, BytesIn key,
                                   std::span<std::uint8_t> out, std::span<std::uint64_t> outOffsets,
                                   bool keepPadding = false) const;
    Records decryptRecords(ByteView data, Offsets offsets, BytesIn key,
                           bool keepPadding = false) const;
    template <std::ranges::input_range R>
    Records decryptRecords(R&& records, BytesIn key, bool keepPadding = false) const {
        const Records joined = Joined(records);
        return decryptRecords(joined.data, joined.offsets, key, keepPadding);
    }

    static std::size_t Base64EncodedRecordsSize(Offsets offsets);
    void base64EncodeRecordsInto(ByteView data, Offsets offsets, std::span<std::uint8_t> out,
                                 std::span<std::uint64_t> outOffsets) const;
    Records base64EncodeRecords(ByteView data, Offsets offsets) const;
    template <std::ranges::input_range R> Records base64EncodeRecords(R&& records) const {
        const Records joined = Joined(records);
        return base64EncodeRecords(joined.data, joined.offsets);
    }

    // Strict: every record's text checked, and the size exact; lenient: the
    // most the texts can decode to.
    static std::size_t Base64DecodedRecordsSize(ByteView text, Offsets offsets,
                                                Base64Mode mode = Base64Mode::Strict);
    std::size_t base64DecodeRecordsInto(ByteView text, Offsets offsets, std::span<std::uint8_t> out,
                                        std::span<std::uint64_t> outOffsets,
                                        Base64Mode mode = Base64Mode::Strict) const;
    Records base64DecodeRecords(ByteView text, Offsets offsets,
                                Base64Mode mode = Base64Mode::Strict) const;
    template <std::ranges::input_range R>
    Records base64DecodeRecords(R&& records, Base64Mode mode = Base64Mode::Strict) const {
        const Records joined = Joined(records);
        return base64DecodeRecords(joined.data, joined.offsets, mode);
    }

    ICryptService* raw() const noexcept { return service_; }

    static void CheckKey(ByteView key) {
        if (key.size() > kMaxKeyLength) {
            throw Error(Error::Kind::KeyTooLong,
                        "key of " + std::to_string(key.size()) +
                            " bytes is too long: the cipher uses at most " +
                            std::to_string(kMaxKeyLength));
        }
    }

private:
    // Records given as a range of byte views, laid end to end.
    template <std::ranges::input_range R> static Records Joined(R&& records) {
        Records joined;
        for (const auto& record : records) {
            const ByteView bytes = BytesIn(record);
            joined.data.insert(joined.data.end(), bytes.begin(), bytes.end());
            joined.offsets.push_back(joined.data.size());
        }
        return joined;
    }
    // Runs the cipher over whole blocks in place, in calls the module takes.
    void InPlace(std::span<std::uint8_t> blocks, ByteView key, bool encrypting) const;
    // The same from in, as many whole blocks as out holds, into out, which
    // may overlap in in any way.
    void CopyThrough(const std::uint8_t* in, std::span<std::uint8_t> out, ByteView key,
                     bool encrypting) const;

    // Strict Base64 records laid out for one call of the module's decoder:
    // the texts as whole groups, each record's decoded length, and their sum.
    struct LaidText {
        std::string text;
        std::vector<std::uint64_t> lengths;
        std::uint64_t total = 0;
    };
    static LaidText LayStrictTexts(ByteView text, Offsets offsets);
    std::size_t DecodeLaidTexts(const LaidText& laid, std::span<std::uint8_t> out,
                                std::span<std::uint64_t> outOffsets) const;

    // DecryptedRecordsSize with the data's size checked as well.
    static std::size_t WholeBlockRecordsSize(Offsets offsets, std::uint64_t dataSize);
    // decryptRecordsInto once everything is checked: out is exactly the
    // records' room.
    std::size_t DecryptCheckedRecords(ByteView data, Offsets offsets, ByteView key,
                                      std::span<std::uint8_t> out,
                                      std::span<std::uint64_t> outOffsets, bool keepPadding) const;

    // The text the module's decoder should see: the line breaks, which it
    // would count as characters, taken out.
    static std::string WithoutLineBreaks(const std::string& text) {
        if (text.find_first_of("\r\n") == std::string::npos) {
            return text;
        }
        std::string compact;
        compact.reserve(text.size());
        Base64Check::AppendWithoutLineBreaks(text.data(), text.size(), compact);
        return compact;
    }

    // An empty key is the all-zero key; the module wants a real pointer.
    static const std::uint8_t* KeyPointer(ByteView key) noexcept {
        static const std::uint8_t none = 0;
        return key.empty() ? &none : key.data();
    }
    static std::int32_t KeyLength(ByteView key) noexcept {
        return static_cast<std::int32_t>(key.size());
    }
    static void Check(std::int32_t result, const char* what) {
        if (result == kResultOk) {
            return;
        }
        if (result == kResultNoMemory) {
            throw Error(Error::Kind::NoMemory,
                        std::string(what) + ": the module ran out of memory");
        }
        throw Error(Error::Kind::Module, std::string(what) +
                                             ": the module refused the call (code " +
                                             std::to_string(result) + ")");
    }

    ICryptService* service_;
};

inline void Cipher::InPlace(std::span<std::uint8_t> blocks, ByteView key, bool encrypting) const {
    constexpr auto kPiece = static_cast<std::size_t>(kMaxBufferLength);
    for (std::size_t done = 0; done < blocks.size(); done += kPiece) {
        const auto piece = blocks.subspan(done, std::min(kPiece, blocks.size() - done));
        const auto n = static_cast<std::int32_t>(piece.size());
        Check(
            encrypting
                ? service_->Encrypt(piece.data(), n, piece.data(), KeyPointer(key), KeyLength(key))
                : service_->Decrypt(piece.data(), n, piece.data(), KeyPointer(key), KeyLength(key)),
            encrypting ? "encrypt" : "decrypt");
    }
}

inline void Cipher::CopyThrough(const std::uint8_t* in, std::span<std::uint8_t> out, ByteView key,
                                bool encrypting) const {
    // A stretch at a time, copied and then transformed in place while it is
    // still in the cache: faster than the module reading one buffer and
    // writing another far apart in memory. When out lies above in, the
    // stretches go from the last to the first, so none is written over
    // input still to be read.
    const auto stretch = static_cast<std::size_t>(detail::kRecordStretch);
    const std::size_t stretches = (out.size() + stretch - 1) / stretch;
    const bool backwards = detail::Above(out.data(), in);
    for (std::size_t k = 0; k < stretches; ++k) {
        const std::size_t done = (backwards ? stretches - 1 - k : k) * stretch;
        const auto piece = out.subspan(done, std::min(stretch, out.size() - done));
        std::memmove(piece.data(), in + done, piece.size());
        InPlace(piece, key, encrypting);
    }
}

inline std::size_t Cipher::EncryptedRecordsSize(Offsets offsets) {
    // One pass with no branch a record: the records' zero fills summed and
    // offsets that decrease noted, the fault looked for only once there is
    // one. The size is the span the records cover and their fills.
    const std::size_t count = detail::RecordCount(offsets);
    bool decreasing = false;
    std::uint64_t fills = 0;
    for (std::size_t i = 0; i < count; ++i) {
        decreasing |= offsets[i + 1] < offsets[i];
        fills += (offsets[i] - offsets[i + 1]) % 8;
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

inline void Cipher::encryptRecordsInto(ByteView data, Offsets offsets, BytesIn keyIn,
                                       std::span<std::uint8_t> out,
                                       std::span<std::uint64_t> outOffsets) const {
    const ByteView key = keyIn;
    CheckKey(key);
    const std::size_t total = EncryptedRecordsSize(offsets);
    detail::CheckOffsets(offsets.empty() ? offsets : offsets.last(1), data.size());
    detail::CheckOutput(out.size(), total, outOffsets.size(), offsets.size());
    detail::CheckOutputsApart(out, outOffsets);
    const std::size_t count = detail::RecordCount(offsets);
    detail::RecordsToRead in(data, offsets);
    if (count != 0 && total == offsets[count] - offsets[0]) {
        // Every record is whole blocks (none has a fill), so the records lie
        // in the output as they lie in the input: copied through the cipher
        // as one run, without laying them out one by one, in place if out
        // overlaps the data.
        in.keepOffsetsFrom(out.first(total), outOffsets);
        const std::uint64_t base = in.offsets()[0];
        try {
            CopyThrough(in.data().data() + base, out.first(total), key, true);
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
    in.keepDataFrom(out.first(total), outOffsets);
    in.keepOffsetsFrom(out.first(total), outOffsets);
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

inline Records Cipher::encryptRecords(ByteView data, Offsets offsets, BytesIn key) const {
    Records records;
    records.data.resize(EncryptedRecordsSize(offsets));
    records.offsets.resize(std::max<std::size_t>(offsets.size(), 1));
    encryptRecordsInto(data, offsets, key, records.data,
                       std::span(records.offsets).first(offsets.size()));
    return records;
}

inline std::size_t Cipher::DecryptedRecordsSize(Offsets offsets) {
    return WholeBlockRecordsSize(offsets, std::numeric_limits<std::uint64_t>::max());
}

inline std::size_t Cipher::WholeBlockRecordsSize(Offsets offsets, std::uint64_t dataSize) {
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
    if (decreasing || lengths % 8 != 0) {
        detail::CheckOffsets(offsets, dataSize);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                CheckCiphertextLength(detail::RecordLength(offsets, i));
            } catch (const Error& e) {
                throw detail::InRecord(i, e);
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
    const std::size_t total = WholeBlockRecordsSize(offsets, data.size());
    detail::CheckOutput(out.size(), total, outOffsets.size(), offsets.size());
    detail::CheckOutputsApart(out, outOffsets);
    return DecryptCheckedRecords(data, offsets, key, out.first(total), outOffsets, keepPadding);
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

inline Records Cipher::decryptRecords(ByteView data, Offsets offsets, BytesIn keyIn,
                                      bool keepPadding) const {
    // decryptRecordsInto's checks, each made once, in the order this call
    // has them: the offsets and records, the key, then the data's end.
    const std::size_t total = DecryptedRecordsSize(offsets);
    const ByteView key = keyIn;
    CheckKey(key);
    detail::CheckOffsets(offsets.empty() ? offsets : offsets.last(1), data.size());
    Records records;
    records.data.resize(total);
    records.offsets.resize(std::max<std::size_t>(offsets.size(), 1));
    records.data.resize(DecryptCheckedRecords(data, offsets, key, records.data,
                                              std::span(records.offsets).first(offsets.size()),
                                              keepPadding));
    return records;
}

inline std::size_t Cipher::Base64EncodedRecordsSize(Offsets offsets) {
    detail::CheckOffsets(offsets, std::numeric_limits<std::uint64_t>::max());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < detail::RecordCount(offsets); ++i) {
        const std::uint64_t n = detail::RecordLength(offsets, i);
        if (n / 3 >= std::numeric_limits<std::size_t>::max() / 4) {
            throw Error(Error::Kind::TooLarge, "the records' text is longer than a size_t counts");
        }
        detail::AddSize(total, (n / 3 + (n % 3 != 0 ? 1 : 0)) * 4);
    }
    return static_cast<std::size_t>(total);
}

inline void Cipher::base64EncodeRecordsInto(ByteView data, Offsets offsets,
                                            std::span<std::uint8_t> out,
                                            std::span<std::uint64_t> outOffsets) const {
    detail::CheckOffsets(offsets, data.size());
    const std::size_t total = Base64EncodedRecordsSize(offsets);
    detail::CheckOutput(out.size(), total, outOffsets.size(), offsets.size());
    detail::CheckOutputsApart(out, outOffsets);
    const std::size_t count = detail::RecordCount(offsets);
    // The data is laid out before anything is written; the offsets are read
    // again as the output is written.
    detail::RecordsToRead in(data, offsets);
    in.keepOffsetsFrom(out.first(total), outOffsets);
    offsets = in.offsets();
    // Each record zero-filled to whole groups of three, so that one call
    // encodes them all; a record's filled bytes then become its "=".
    std::string laid(total / 4 * 3, '\0');
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::size_t>(detail::RecordLength(offsets, i));
        if (n != 0) {
            std::memcpy(laid.data() + at, data.data() + offsets[i], n);
        }
        at += (n + 2) / 3 * 3;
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
        at += (n + 2) / 3 * 4;
        for (std::size_t fill = (3 - n % 3) % 3; fill > 0; --fill) {
            out[at - fill] = '=';
        }
    }
    if (!outOffsets.empty()) {
        outOffsets[count] = at;
    }
}

inline Records Cipher::base64EncodeRecords(ByteView data, Offsets offsets) const {
    Records records;
    records.data.resize(Base64EncodedRecordsSize(offsets));
    records.offsets.resize(std::max<std::size_t>(offsets.size(), 1));
    base64EncodeRecordsInto(data, offsets, records.data,
                            std::span(records.offsets).first(offsets.size()));
    return records;
}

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
            throw detail::InRecord(i, e);
        }
    }
    return static_cast<std::size_t>(total);
}

inline std::size_t Cipher::base64DecodeRecordsInto(ByteView text, Offsets offsets,
                                                   std::span<std::uint8_t> out,
                                                   std::span<std::uint64_t> outOffsets,
                                                   Base64Mode mode) const {
    detail::CheckOffsets(offsets, text.size());
    detail::CheckOutputsApart(out, outOffsets);
    // Both modes read every text before they write: any overlap is exact.
    const std::size_t count = detail::RecordCount(offsets);
    const auto recordText = [&](std::size_t i) {
        return std::string_view(reinterpret_cast<const char*>(text.data()) + offsets[i],
                                static_cast<std::size_t>(detail::RecordLength(offsets, i)));
    };
    if (mode == Base64Mode::Lenient) {
        // The module's own rules hold for each text alone: one call each.
        std::vector<std::string> decoded(count);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (detail::RecordLength(offsets, i) != 0) {
                decoded[i] = base64Decode(std::string(recordText(i)), mode);
            }
            total += decoded[i].size();
        }
        detail::CheckOutput(out.size(), total, outOffsets.size(), offsets.size());
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            outOffsets[i] = at;
            if (!decoded[i].empty()) {
                std::memcpy(out.data() + at, decoded[i].data(), decoded[i].size());
            }
            at += decoded[i].size();
        }
        if (!outOffsets.empty()) {
            outOffsets[count] = at;
        }
        return static_cast<std::size_t>(at);
    }
    const LaidText laid = LayStrictTexts(text, offsets);
    detail::CheckOutput(out.size(), laid.total, outOffsets.size(), offsets.size());
    return DecodeLaidTexts(laid, out, outOffsets);
}

inline Cipher::LaidText Cipher::LayStrictTexts(ByteView text, Offsets offsets) {
    // Each text checked as it is laid out as whole groups (line breaks out,
    // "=" and a short last group made up with "A", which decodes to the
    // zero bits they stand for), so that one call decodes them all; each
    // record then keeps the bytes its own text holds. Nothing is written to
    // the output until every text has passed.
    const std::size_t count = detail::RecordCount(offsets);
    LaidText laid;
    laid.text.reserve(text.size() + 3 * count);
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
            throw detail::InRecord(i, e);
        }
        detail::AddSize(laid.total, laid.lengths[i]);
        const std::size_t start = laid.text.size();
        Base64Check::AppendWithoutLineBreaks(record.data(), record.size(), laid.text);
        while (laid.text.size() > start && laid.text.back() == '=') {
            laid.text.pop_back();
        }
        laid.text.append((4 - (laid.text.size() - start) % 4) % 4, 'A');
    }
    return laid;
}

inline std::size_t Cipher::DecodeLaidTexts(const LaidText& laid, std::span<std::uint8_t> out,
                                           std::span<std::uint64_t> outOffsets) const {
    const std::string decoded = service_->Base64Decode(laid.text);
    if (decoded.size() != laid.text.size() / 4 * 3) {
        throw Error(Error::Kind::Module,
                    "the module decoded " + detail::CountOfBytes(decoded.size()) +
                        " of records' text that holds " + std::to_string(laid.text.size() / 4 * 3));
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
        from += (n + 2) / 3 * 3;
    }
    if (!outOffsets.empty()) {
        outOffsets[count] = at;
    }
    return static_cast<std::size_t>(at);
}

inline Records Cipher::base64DecodeRecords(ByteView text, Offsets offsets, Base64Mode mode) const {
    Records records;
    records.offsets.resize(std::max<std::size_t>(offsets.size(), 1));
    const auto outOffsets = std::span(records.offsets).first(offsets.size());
    if (mode == Base64Mode::Strict) {
        // The texts are checked once, as they are laid out, which sizes the
        // output too.
        detail::CheckOffsets(offsets, text.size());
        const LaidText laid = LayStrictTexts(text, offsets);
        records.data.resize(laid.total);
        records.data.resize(DecodeLaidTexts(laid, records.data, outOffsets));
        return records;
    }
    records.data.resize(Base64DecodedRecordsSize(text, offsets, mode));
    records.data.resize(base64DecodeRecordsInto(text, offsets, records.data, outOffsets, mode));
    return records;
}

inline detail::KeyCopy::KeyCopy(ByteView key) {
    Cipher::CheckKey(key);
    std::copy(key.begin(), key.end(), bytes_.begin());
    length_ = key.size();
}

namespace detail {

// Runs a whole-block transform over any length, in calls of at most
// kMaxBufferLength bytes (itself whole blocks), in place in out.
template <typename Call> void InPieces(std::span<std::uint8_t> buffer, Call&& call) {
    constexpr auto kPiece = static_cast<std::size_t>(kMaxBufferLength);
    for (std::size_t done = 0; done < buffer.size(); done += kPiece) {
        const std::span<std::uint8_t> piece =
            buffer.subspan(done, std::min(kPiece, buffer.size() - done));
        call(piece);
    }
}

// Appends the bytes of first and then second to out and runs the transform
// over them there, in place; on failure it wipes them, takes them off again
// and rethrows.
template <typename Call>
void AppendTransformed(Bytes& out, ByteView first, ByteView second, Call&& transform) {
    const std::size_t start = out.size();
    out.resize(start + first.size() + second.size());
    const std::span<std::uint8_t> region(out.data() + start, first.size() + second.size());
    std::copy(first.begin(), first.end(), region.begin());
    std::copy(second.begin(), second.end(),
              region.begin() + static_cast<std::ptrdiff_t>(first.size()));
    try {
        InPieces(region, transform);
    } catch (...) {
        Wipe(region.data(), region.size());
        out.resize(start);
        throw;
    }
}

} // namespace detail

namespace detail {

// What both streams share: the cipher, a copy of the key, the bytes held
// until they make whole blocks (wiped when the stream goes), the count of
// bytes taken, and update(). Derived gives Transform (one direction, in
// place), updateSize() (how many bytes are ready) and the appending
// finish().
template <typename Derived, std::size_t kHeldRoom> class BlockStream {
public:
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Appends the output of every block that is ready to out: the input is
    // laid into out and transformed there. The rest is held.
    void update(BytesIn data, Bytes& out) {
        Derived& self = *static_cast<Derived*>(this);
        Release(self.updateSize(data.view().size()), data, out,
                [&](std::span<std::uint8_t> piece) { self.Transform(piece); });
    }
    Bytes update(BytesIn data) {
        Bytes out;
        update(data, out);
        return out;
    }
    Bytes finish() {
        Bytes out;
        static_cast<Derived*>(this)->finish(out);
        return out;
    }

    // Bytes taken since the message began.
    std::uint64_t total() const noexcept { return total_; }

protected:
    BlockStream(const Cipher& cipher, BytesIn key) : cipher_(cipher), key_(key) {}
    ~BlockStream() { Wipe(held_.data(), held_.size()); }
    BlockStream(BlockStream&&) noexcept = default;
    BlockStream& operator=(BlockStream&&) noexcept = default;

    // Takes data in and appends the first `ready` bytes of what is held and
    // then of data to out, transformed there; the rest is held.
    template <typename Call>
    void Release(std::size_t ready, ByteView data, Bytes& out, Call&& transform) {
        total_ += data.size();
        const std::size_t fromHeld = std::min(heldLength_, ready);
        const std::size_t taken = ready - fromHeld;
        AppendTransformed(out, {held_.data(), fromHeld}, data.first(taken), transform);
        // What is left of the held bytes moves to the front, then the rest
        // of data joins it.
        std::copy(held_.begin() + static_cast<std::ptrdiff_t>(fromHeld),
                  held_.begin() + static_cast<std::ptrdiff_t>(heldLength_), held_.begin());
        heldLength_ -= fromHeld;
        const ByteView rest = data.subspan(taken);
        std::copy(rest.begin(), rest.end(),
                  held_.begin() + static_cast<std::ptrdiff_t>(heldLength_));
        heldLength_ += rest.size();
    }

    Cipher cipher_;
    KeyCopy key_;
    std::array<std::uint8_t, kHeldRoom> held_{};
    std::size_t heldLength_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace detail

// Encrypts a message that comes in pieces. update() returns the ciphertext
// of every block completed so far and holds the rest (under 8 bytes);
// finish() returns the last block, zero-filled, and makes the object ready
// for a new message. Any length, any chunking: the same bytes as one
// encrypt(). One thread at a time per object.
class Encryptor : public detail::BlockStream<Encryptor, 8> {
public:
    Encryptor(const Cipher& cipher, BytesIn key) : BlockStream(cipher, key) {}
    using BlockStream::finish;

    // The bytes update() appends for `length` more bytes, and the most
    // finish() appends now.
    std::size_t updateSize(std::size_t length) const noexcept {
        return (heldLength_ + length) / 8 * 8;
    }
    std::size_t finishSize() const noexcept { return heldLength_ == 0 ? 0 : 8; }

    // Appends the last block (if any byte is held) to out.
    void finish(Bytes& out) {
        total_ = 0;
        if (heldLength_ == 0) {
            return;
        }
        std::fill(held_.begin() + static_cast<std::ptrdiff_t>(heldLength_), held_.end(), 0);
        heldLength_ = 0;
        detail::AppendTransformed(out, held_, {},
                                  [&](std::span<std::uint8_t> block) { Transform(block); });
        Wipe(held_.data(), held_.size());
    }

private:
    friend BlockStream;
    void Transform(std::span<std::uint8_t> blocks) const {
        cipher_.encryptInto(blocks, blocks, key_.view());
    }
};

// Decrypts a message that comes in pieces. update() returns the plaintext of
// every block completed so far, except that the last block is held back
// until finish() unless the zero fill is kept, since only the message's last
// block carries it; finish() returns the rest, without its zero fill unless
// kept, throws Error (NotWholeBlocks) if the message was not whole blocks, and
// makes the object ready for a new message either way. Any length, any
// chunking: the same bytes as one decrypt() and LengthWithoutZeroFill. One
// thread at a time per object.
//
// At most one block is held back, and 7 bytes of the next.
class Decryptor : public detail::BlockStream<Decryptor, 15> {
public:
    Decryptor(const Cipher& cipher, BytesIn key, bool keepPadding)
        : BlockStream(cipher, key), keepPadding_(keepPadding) {}
    using BlockStream::finish;

    // The bytes update() appends for `length` more bytes, and the most
    // finish() appends now.
    std::size_t updateSize(std::size_t length) const noexcept {
        const std::size_t whole = (heldLength_ + length) / 8 * 8;
        if (keepPadding_) {
            return whole;
        }
        return whole >= 8 ? whole - 8 : 0;
    }
    std::size_t finishSize() const noexcept { return heldLength_ >= 8 ? 8 : 0; }

    // Appends the last block's plaintext to out.
    void finish(Bytes& out) {
        const std::uint64_t total = std::exchange(total_, 0);
        const std::size_t held = std::exchange(heldLength_, 0);
        if (held % 8 != 0) {
            Cipher::CheckCiphertextLength(total);
        }
        if (held == 0) {
            return;
        }
        const std::size_t start = out.size();
        detail::AppendTransformed(out, {held_.data(), 8}, {},
                                  [&](std::span<std::uint8_t> block) { Transform(block); });
        if (!keepPadding_) {
            out.resize(start + LengthWithoutZeroFill({out.data() + start, 8}));
        }
    }

private:
    friend BlockStream;
    void Transform(std::span<std::uint8_t> blocks) const {
        cipher_.decryptInto(blocks, blocks, key_.view());
    }

    bool keepPadding_;
};

inline Encryptor Cipher::encryptor(BytesIn key) const {
    return {*this, key};
}

inline Decryptor Cipher::decryptor(BytesIn key, bool keepPadding) const {
    return {*this, key, keepPadding};
}

namespace detail {

// CreatePlugin and the plugin's own operations (which create the service on
// first use and record a result) ask to be called from one thread at a
// time.
inline std::mutex& PluginMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace detail

// The module's plugin and its cipher service, loaded from a file.
//
// Lifetime: the module's plugin is one object for the whole process, which
// CreatePlugin hands to every caller; releasing it would pull it from under
// every other user, including other copies of this wrapper in other
// libraries of the same process, which cannot see each other's counts. So
// the wrapper never releases it, and loads the file to stay for the life of
// the process (RTLD_NODELETE, or a pinned DLL). A Module, the Cipher it gives
// and the streams made from that are therefore valid whenever they are used;
// creating Modules again costs a lookup, not a load. Hosts that release the
// plugin themselves must not mix that with this wrapper.
//
// Copyable and cheap to copy. Modules may be made on several threads; the
// wrapper calls CreatePlugin under a lock (other code of the process that
// calls it directly is outside that lock).
class Module {
public:
    // The installed module (LoadInstalledModule): beside the program, beside
    // the program or library this wrapper is compiled into, else (not on
    // Windows) the loader's search for kModuleFileName.
    Module() : Module(LoadInstalledModule(ModuleLibrary::Unloading::Never), std::string()) {}

    // The module file at path: a path with a folder in it is that file; a
    // name without one is searched for by the platform's loader (see
    // ModuleLibrary: dlopen's search, or on Windows the program's folder and
    // System32, never the current folder or PATH).
    explicit Module(const std::string& path) : Module(Load(path), path) {}

    // The file the module was loaded from, as an absolute path (the file
    // the loader's search found, for a bare name); the name as given where
    // the system cannot tell.
    const std::string& path() const noexcept { return path_; }
    IBasePlugin& plugin() const noexcept { return *plugin_; }
    std::string name() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetName();
    }
    std::string guid() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetGuid();
    }
    std::int32_t version() const {
        const std::lock_guard lock(detail::PluginMutex());
        return plugin_->GetVersion();
    }

    // The cipher service. Not on a temporary Module (Module(path).cipher()
    // does not compile): keep the Module in a variable, so it is plain what
    // the Cipher came from.
    Cipher cipher() const& { return Cipher(service_); }
    Cipher cipher() const&& = delete;

private:
    static ModuleLibrary Load(const std::string& path) {
        // The loader would take an empty name for the program itself.
        if (path.empty()) {
            throw Error(Error::Kind::Load, "the module's path is empty");
        }
        return ModuleLibrary(path, ModuleLibrary::Unloading::Never);
    }

    // Takes the plugin and its service from the loaded library; named is
    // how the caller named the file (empty for the installed module).
    Module(ModuleLibrary library, const std::string& named) {
        if (!library) {
            throw Error(Error::Kind::Load, library.error());
        }
        path_ = library.path();
        const std::string& shown = named.empty() ? path_ : named;
        const CreatePluginFn create = library.createPlugin();
        if (create == nullptr) {
            throw Error(Error::Kind::Load, shown + ": " + library.error());
        }
        IBaseInterface* found = nullptr;
        bool offered = false;
        {
            const std::lock_guard lock(detail::PluginMutex());
            plugin_ = create();
            offered = plugin_ != nullptr && plugin_->QueryService(CRYPT_SERVICE_ID, &found);
        }
        if (plugin_ == nullptr) {
            throw Error(Error::Kind::Load, shown + ": CreatePlugin returned no plugin");
        }
        if (!offered || found == nullptr) {
            throw Error(Error::Kind::Load, shown + ": the plugin offers no cipher service");
        }
        service_ = static_cast<ICryptService*>(found);
        // The library object goes; the file stays loaded.
    }

    std::string path_;
    IBasePlugin* plugin_ = nullptr;
    ICryptService* service_ = nullptr;
};

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
