// The byte adapters of the host wrapper (part of host.hpp): data and keys
// may be any contiguous bytes, std::vector, std::array, std::span (const or
// not), std::string, std::string_view, of std::uint8_t, unsigned char, char
// or std::byte, arrays of those byte types, and string literals (their
// text, without the terminating zero).
#pragma once

#include "velmorantix/requires_cxx20.hpp"
#if VELMORANTIX_HAVE_CXX20

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmorantix::host {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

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

} // namespace velmorantix::host

#endif // VELMORANTIX_HAVE_CXX20
