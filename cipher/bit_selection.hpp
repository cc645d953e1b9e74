// Fixed bit selections on 64-bit words, worked out at compile time: the
// bits that move by the same distance travel together under one mask, so a
// selection costs three operations per distinct distance, and no branch or
// address depends on the word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace velmorantix {

struct BitSelection {
    struct Group {
        int shift;          // left if positive, right if negative
        std::uint64_t mask; // source bits that move by shift
    };
    int groupCount = 0;
    std::array<Group, 127> groups{};
};

// source[d] is the source bit of destination bit d, or -1 for a bit that
// stays zero.
template <std::size_t N> constexpr BitSelection MakeBitSelection(const std::array<int, N>& source) {
    static_assert(N <= 64);
    BitSelection selection;
    for (std::size_t d = 0; d < N; ++d) {
        if (source[d] < 0) {
            continue;
        }
        const int shift = static_cast<int>(d) - source[d];
        int g = 0;
        while (g < selection.groupCount && selection.groups[g].shift != shift) {
            ++g;
        }
        if (g == selection.groupCount) {
            selection.groups[selection.groupCount++] = {shift, 0};
        }
        selection.groups[g].mask |= std::uint64_t{1} << source[d];
    }
    return selection;
}

namespace bit_selection_detail {

template <int Shift> constexpr std::uint64_t Move(std::uint64_t bits) noexcept {
    if constexpr (Shift >= 0) {
        return bits << Shift;
    } else {
        return bits >> -Shift;
    }
}

} // namespace bit_selection_detail

template <const BitSelection& Selection> inline std::uint64_t Select(std::uint64_t x) noexcept {
    return [x]<std::size_t... G>(std::index_sequence<G...>) {
        return (
            bit_selection_detail::Move<Selection.groups[G].shift>(x & Selection.groups[G].mask) |
            ... | std::uint64_t{0});
    }
    (std::make_index_sequence<Selection.groupCount>{});
}

} // namespace velmorantix
