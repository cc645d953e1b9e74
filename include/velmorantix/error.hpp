// What the host wrapper throws: one exception type, with the kind of
// failure and its particulars as numbers (the record that failed, the
// offset of a Base64 fault, the room an output needs), so each interface
// (the C library's result codes and last error, Python's Error, the tool's
// exit codes and messages) tells the cases apart without reading its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmorantix::host {

class Error : public std::runtime_error {
public:
    enum class Kind {
        Load,           // the module could not be loaded or has no usable plugin
        KeyTooLong,     // a key of more than kMaxKeyLength bytes
        NotWholeBlocks, // ciphertext that is not a whole number of blocks
        TooLarge,       // more than one call takes, or more than a size can count
        InvalidBase64,  // text that strict Base64 decoding refuses; see offset()
        BadOffsets,     // record offsets that decrease or run past the data
        OutputTooSmall, // an output buffer with less room than the call needs; see needed()
        Argument,       // an output buffer of another size than the call takes
        Overlap,        // two outputs of a call that overlap each other
        Module,         // the module refused a call the wrapper thought valid
        NoMemory,       // the module ran out of memory
    };
    Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    // For InvalidBase64: the offset of the fault in the text.
    Error(Kind kind, const std::string& what, std::uint64_t offset)
        : std::runtime_error(what), kind_(kind), offset_(offset) {}

    // An OutputTooSmall that says how much room the output needs.
    static Error OutputTooSmall(const std::string& what, std::uint64_t needed) {
        Error error(Kind::OutputTooSmall, what);
        error.needed_ = needed;
        return error;
    }

    // The same failure, of record i of a records call: named in the
    // message ("record i: ...") and in index().
    Error inRecord(std::uint64_t i) const {
        const std::string prefix = "record " + std::to_string(i) + ": ";
        Error error(kind_, prefix + what(), offset_);
        error.needed_ = needed_;
        error.index_ = i;
        error.reasonAt_ = prefix.size();
        return error;
    }

    Kind kind() const noexcept { return kind_; }
    // For InvalidBase64: the offset in the text (in its record's text, for
    // a records call) of the first fault; else 0.
    std::uint64_t offset() const noexcept { return offset_; }
    // For OutputTooSmall: the room the output needs, in bytes; else 0.
    std::uint64_t needed() const noexcept { return needed_; }
    // For a records call whose record failed: that record's index.
    std::optional<std::uint64_t> index() const noexcept { return index_; }
    // The message without the record it names: what a call of that record
    // alone says.
    std::string_view reason() const noexcept { return std::string_view(what()).substr(reasonAt_); }

private:
    Kind kind_;
    std::uint64_t offset_ = 0;
    std::uint64_t needed_ = 0;
    std::optional<std::uint64_t> index_;
    std::size_t reasonAt_ = 0;
};

} // namespace velmorantix::host
