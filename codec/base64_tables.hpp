// The Base64 alphabet and its reverse table, module-wide and read-only.
//
// Both are built by the module's static initialisation, before any call can
// arrive; the alphabet string is released when the module is unloaded. The
// fast paths' tables (base64_fast_tables.hpp) are derived at compile time
// from the same characters, kAlphabetText, and a test holds them to these.
#pragma once

#include <cstdint>
#include <string>

namespace velmorantix::base64 {

// "A-Z a-z 0-9 + /": character k stands for the 6-bit value k. The one
// place the alphabet is written.
inline constexpr char kAlphabetText[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet as a string, built at load from kAlphabetText.
const std::string& Alphabet() noexcept;

// Indexed by byte value: the alphabet position (0-63) of the 64 alphabet
// characters, std::string::npos narrowed to 32 bits (0xFFFFFFFF) for the
// other 192 values, "=" and NUL among them.
const std::uint32_t* ReverseTable() noexcept;

} // namespace velmorantix::base64
