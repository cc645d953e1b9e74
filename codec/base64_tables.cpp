#include "codec/base64_tables.hpp"

#include <array>

namespace velmorantix::base64 {

namespace {

const std::string alphabet(kAlphabetText, 64);

std::array<std::uint32_t, 256> BuildReverse(const std::string& chars) {
    std::array<std::uint32_t, 256> table{};
    table.fill(static_cast<std::uint32_t>(std::string::npos));
    for (std::size_t k = 0; k < chars.size(); ++k) {
        table[static_cast<unsigned char>(chars[k])] = static_cast<std::uint32_t>(k);
    }
    return table;
}

// Defined after the alphabet in this one file, so it is initialised after it.
const std::array<std::uint32_t, 256> reverse = BuildReverse(alphabet);

} // namespace

const std::string& Alphabet() noexcept {
    return alphabet;
}

const std::uint32_t* ReverseTable() noexcept {
    return reverse.data();
}

} // namespace velmorantix::base64
