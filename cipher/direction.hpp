// Which way a block transform runs.
#pragma once

namespace velmorantix::des {

enum class Direction { Encrypt, Decrypt };

// Always inlined, so no copy of it is a symbol that an AVX2 unit could share.
[[gnu::always_inline]] constexpr Direction Opposite(Direction direction) noexcept {
    return direction == Direction::Encrypt ? Direction::Decrypt : Direction::Encrypt;
}

} // namespace velmorantix::des
