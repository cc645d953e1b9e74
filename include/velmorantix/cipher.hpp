// The cipher service's calls (part of host.hpp, which a host includes):
// Cipher does the size query and buffer sizing of single calls and turns
// result codes into exceptions that say what was wrong. Its records calls
// are in record_calls.hpp, its streams in streams.hpp.
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorantix/base64_check.hpp"
#include "velmorantix/bytes.hpp"
#include "velmorantix/error.hpp"
#include "velmorantix/records.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/string_abi.hpp"
#include "velmorantix/velmorantix.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::host {

// How Base64 text is read. Strict: as an encoder writes it, line breaks
// skipped, anything else refused with the offset (base64_check.hpp).
// Lenient: exactly the module's decoder, which refuses nothing and counts a
// line break as a character; the tool's --lenient takes them out first.
enum class Base64Mode { Strict, Lenient };

namespace detail {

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

class Encryptor;
class Decryptor;

// The cipher service. It stays valid for the life of the process (see
// Module). Calls may come from several threads at once.
//
// Every form of a call (the whole-buffer call, its Into form, the records
// calls and their Into forms) checks in one order, so the same fault is
// the same Error everywhere: the arguments as given (the key, a records
// call's two outputs overlapping), then what the input holds (the offsets,
// each record by index, a size too large), then the output's room.
class Cipher {
public:
    explicit Cipher(ICryptService* service) : service_(service) {}

    // The sizes (sizes.hpp), here as well for hosts that name them so.
    static std::size_t PaddedSize(std::size_t n) noexcept { return host::PaddedSize(n); }
    static std::size_t CheckedPaddedSize(std::size_t n) { return host::CheckedPaddedSize(n); }
    static std::size_t Base64EncodedSize(std::size_t n) { return host::Base64EncodedSize(n); }
    // How many bytes text decodes to: exactly, in strict mode (which checks
    // it first); in lenient mode the most it can (3 for every 4 characters).
    static std::size_t Base64DecodedSize(std::string_view text, Base64Mode mode) {
        if (mode == Base64Mode::Strict) {
            return static_cast<std::size_t>(Base64Check::Whole(text.data(), text.size()));
        }
        return Base64DecodedBound(text.size());
    }

    // Ciphertext must be whole blocks.
    static void CheckCiphertextLength(std::uint64_t n) {
        if (!IsWholeBlocks(n)) {
            throw Error(Error::Kind::NotWholeBlocks,
                        "ciphertext of " + detail::CountOfBytes(n) + " is not a whole number of " +
                            std::to_string(detail::kBlock) + "-byte blocks");
        }
    }

    static void CheckKey(ByteView key) {
        if (key.size() > kMaxKeyLength) {
            throw Error(Error::Kind::KeyTooLong,
                        "key of " + std::to_string(key.size()) +
                            " bytes is too long: the cipher uses at most " +
                            std::to_string(kMaxKeyLength));
        }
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
        if (plain.size() > detail::kMaxCallLength) {
            throw Error(Error::Kind::TooLarge, "input of " + std::to_string(plain.size()) +
                                                   " bytes is larger than one call takes (" +
                                                   std::to_string(detail::kMaxCallLength) +
                                                   "); an Encryptor takes any length");
        }
        CheckOutputHolds(out.size(), PaddedSize(plain.size()), "the padded size");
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
        Bytes out(DecryptedSize(cipher.size()));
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
        if (cipher.size() > detail::kMaxCallLength) {
            throw Error(Error::Kind::TooLarge, "ciphertext of " + std::to_string(cipher.size()) +
                                                   " bytes is larger than one call takes; a "
                                                   "Decryptor takes any length");
        }
        CheckOutputHolds(out.size(), DecryptedSize(cipher.size()), "the ciphertext");
        if (cipher.empty()) {
            return 0;
        }
        const auto n = static_cast<std::int32_t>(cipher.size());
        Check(service_->Decrypt(cipher.data(), n, out.data(), KeyPointer(key), KeyLength(key)),
              "decrypt");
        return keepPadding ? out.size() : LengthWithoutZeroFill(out);
    }

    // Streams: data of any length in pieces of any size, the same bytes as
    // one call. The key is copied (and wiped when the stream goes). In
    // streams.hpp.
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
    // would give (records.hpp has the layout; the calls are in
    // record_calls.hpp). The Into forms write into out and outOffsets (as
    // many as offsets; the first is 0), and give the bytes written; the
    // Sizes give the room out needs, having checked the offsets. A record
    // that fails fails the batch, named by its index, and nothing is
    // written. Like the whole-buffer calls, the Into forms are exact however
    // out overlaps the data and outOffsets the offsets (or each the other):
    // decrypting, and encrypting records of whole blocks, go through in
    // place in the order that keeps the input; the other batches read what
    // an output overlaps from a copy. out and outOffsets must not overlap
    // each other (Error::Kind::Overlap).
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

    // The records calls' checks of their input, each form's the same: the
    // offsets against the data, then the records; each gives the room the
    // output needs.
    static std::size_t EncryptedRecordsSize(Offsets offsets, std::uint64_t dataSize);
    static std::size_t DecryptedRecordsSize(Offsets offsets, std::uint64_t dataSize);
    static std::size_t Base64EncodedRecordsSize(Offsets offsets, std::uint64_t dataSize);
    // Strict Base64 records laid out for one call of the module's decoder:
    // the texts as whole groups, each record's decoded length, and their sum.
    struct LaidText {
        std::string text;
        std::vector<std::uint64_t> lengths;
        std::uint64_t total = 0;
    };
    static LaidText LayStrictTexts(ByteView text, Offsets offsets);
    // Lenient Base64 records, each decoded by its own call, and their sum.
    struct DecodedTexts {
        std::vector<std::string> texts;
        std::uint64_t total = 0;
    };
    DecodedTexts DecodeEachLeniently(ByteView text, Offsets offsets) const;

    // The records calls once everything is checked: out is exactly the
    // records' room.
    void EncryptCheckedRecords(ByteView data, Offsets offsets, ByteView key,
                               std::span<std::uint8_t> out,
                               std::span<std::uint64_t> outOffsets) const;
    std::size_t DecryptCheckedRecords(ByteView data, Offsets offsets, ByteView key,
                                      std::span<std::uint8_t> out,
                                      std::span<std::uint64_t> outOffsets, bool keepPadding) const;
    void EncodeCheckedRecords(ByteView data, Offsets offsets, std::span<std::uint8_t> out,
                              std::span<std::uint64_t> outOffsets) const;
    std::size_t DecodeLaidTexts(const LaidText& laid, std::span<std::uint8_t> out,
                                std::span<std::uint64_t> outOffsets) const;

    // Runs the cipher over whole blocks in place, in calls the module takes.
    void InPlace(std::span<std::uint8_t> blocks, ByteView key, bool encrypting) const;
    // The same from in, as many whole blocks as out holds, into out, which
    // may overlap in in any way.
    void CopyThrough(const std::uint8_t* in, std::span<std::uint8_t> out, ByteView key,
                     bool encrypting) const;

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

    // A single call's output must be exactly its room (what names it):
    // less is OutputTooSmall, more the wrong buffer.
    static void CheckOutputHolds(std::size_t size, std::size_t room, const char* what) {
        if (size < room) {
            throw Error::OutputTooSmall("output buffer of " + detail::CountOfBytes(size) +
                                            " is smaller than " + what + " (" +
                                            std::to_string(room) + ")",
                                        room);
        }
        if (size != room) {
            throw Error(Error::Kind::Argument, "output buffer of " + detail::CountOfBytes(size) +
                                                   " must hold exactly " + what + " (" +
                                                   std::to_string(room) + ")");
        }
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

inline detail::KeyCopy::KeyCopy(ByteView key) {
    Cipher::CheckKey(key);
    std::copy(key.begin(), key.end(), bytes_.begin());
    length_ = key.size();
}

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
