// One pass over a piece of Base64 text: its line breaks removed, and how far
// it holds nothing but alphabet characters and line breaks, which is all the
// strict check needs to know of most of the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/implementation.hpp"

namespace velmorantix::cli {

struct ScannedText {
    // The bytes written: the text without its CR and LF bytes.
    std::size_t written = 0;
    // How many bytes from the start hold only alphabet characters ("A"-"Z",
    // "a"-"z", "0"-"9", "+", "/") and line breaks: n if all do.
    std::size_t clean = 0;
};

// The room past n that `out` must have: the vector path stores whole
// vectors.
inline constexpr std::size_t kScanSlack = 32;

// Copies text[0..n) to out without its line breaks; out has room for n +
// kScanSlack bytes and may not overlap the text. On the path the dispatch
// chooses, or on the one given (a path the machine lacks runs portably).
ScannedText ScanBase64(const std::uint8_t* text, std::size_t n, char* out) noexcept;
ScannedText ScanBase64On(dispatch::Implementation path, const std::uint8_t* text, std::size_t n,
                         char* out) noexcept;

// The same scan, writing nothing: `written` is what ScanBase64 would write.
ScannedText CountBase64(const std::uint8_t* text, std::size_t n) noexcept;
ScannedText CountBase64On(dispatch::Implementation path, const std::uint8_t* text,
                          std::size_t n) noexcept;

} // namespace velmorantix::cli
