// What the tables of code paths share (the cipher's and the codec's): rows
// with an `implementation` member, one for each path the build has, the
// portable one, the fallback, last.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "dispatch/implementation.hpp"

namespace velmorantix::dispatch {

// Whether every path the build has has a row: one that lacked it would
// quietly run as portable.
template <typename Row, std::size_t N>
constexpr bool CoversEveryBuiltPath(const std::array<Row, N>& rows) {
    return std::all_of(kAllImplementations.begin(), kAllImplementations.end(),
                       [&rows](Implementation implementation) {
                           return !IsBuilt(implementation) ||
                                  std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
                                      return row.implementation == implementation;
                                  });
                       });
}

// The rows by the path's number, so a call finds its row with one index:
// the portable row for a path the build lacks.
template <typename Row, std::size_t N>
constexpr std::array<Row, kAllImplementations.size()>
RowsByImplementation(const std::array<Row, N>& rows) {
    static_assert(N > 0);
    std::array<Row, kAllImplementations.size()> byImplementation{};
    for (const Implementation implementation : kAllImplementations) {
        Row chosen = rows.back();
        for (const Row& row : rows) {
            if (row.implementation == implementation) {
                chosen = row;
            }
        }
        byImplementation.at(static_cast<std::size_t>(implementation)) = chosen;
    }
    return byImplementation;
}

} // namespace velmorantix::dispatch
