// The Base64 alphabet and its reverse table, module-wide and read-only.
//
// Both are built by the module's static initialisation, before any call can
// arrive; the alphabet string is released when the module is unloaded.
#pragma once

#include <cstdint>
#include <string>

namespace velmorantix::base64 {

// "A-Z a-z 0-9 + /": character k stands for the 6-bit value k.
const std::string& Alphabet() noexcept;

// Indexed by byte value: the alphabet position (0-63) of the 64 alphabet
// characters, std::string::npos narrowed to 32 bits (0xFFFFFFFF) for the
// other 192 values, "=" and NUL among them.
const std::uint32_t* ReverseTable() noexcept;

} // namespace velmorantix::base64
