// Calls of any length over a module that takes at most kMaxBufferLength
// bytes a call: the one loop that cuts them into pieces, for the wrapper's
// in-place runs and streams and the C library's whole-buffer calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmorantix::host::detail {

// Calls transform(in, inLength, out) for each piece of `length` bytes, at
// most `piece` bytes (whole blocks) each, piece k reading in + k * piece and
// writing out + k * piece. An output piece may be longer than its input (the
// last one, padded). in and out may overlap in any way: when out lies above
// in the pieces run from the last to the first, so no piece writes over
// input still to be read, and from the first otherwise (in place too).
template <typename Transform>
void InPieces(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t piece,
              Transform&& transform) {
    if (length == 0) {
        return;
    }
    const std::size_t count = (length + piece - 1) / piece;
    const auto run = [&](std::size_t k) {
        const std::size_t offset = k * piece;
        const std::size_t n = length - offset < piece ? length - offset : piece;
        transform(in + offset, n, out + offset);
    };
    if (std::greater<>()(out, in)) {
        for (std::size_t k = count; k-- > 0;) {
            run(k);
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            run(k);
        }
    }
}

} // namespace velmorantix::host::detail
