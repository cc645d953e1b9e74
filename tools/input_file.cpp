/*
 * Gives the input its name for messages, and its start and remaining size.
 */
#include "tools/input_file.hpp"

#include "tools/cli_error.hpp"
#include "tools/standard_streams.hpp"

namespace velmorantix::cli {

std::string InputFile::NameOf(const std::string& name) {
    if (name != "-") {
        return name;
    }
    if (WasClosedAtStart(0)) {
        throw IoError("cannot read standard input: it is closed");
    }
    return "standard input";
}

void InputFile::StartAt(std::int64_t at, std::uint64_t whole) noexcept {
    // At offset 30 of 100 bytes, 70 are left; at or past the end, 0.
    start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    size_ = start_ < whole ? whole - start_ : 0;
}

} // namespace velmorantix::cli
