// What the host wrapper throws: one exception type, with the kind of
// failure, so each interface (the C library's result codes, the tool's exit
// codes) tells the cases apart without checking anything again.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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
        Argument,       // an output buffer that does not fit the call
        Overlap,        // two outputs of a call that overlap each other
        Module,         // the module refused a call the wrapper thought valid
        NoMemory,       // the module ran out of memory
    };
    Error(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Error(Kind kind, const std::string& what, std::uint64_t offset)
        : std::runtime_error(what), kind_(kind), offset_(offset) {}
    Kind kind() const noexcept { return kind_; }
    // For InvalidBase64: the offset in the text of the first fault.
    std::uint64_t offset() const noexcept { return offset_; }

private:
    Kind kind_;
    std::uint64_t offset_ = 0;
};

} // namespace velmorantix::host
