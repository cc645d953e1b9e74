// Bytes from the system's random source (BCryptGenRandom).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::cli {

// Fills the buffer; throws an I/O error if the system gives none.
void SystemRandomBytes(std::uint8_t* buffer, std::size_t n);

} // namespace velmorantix::cli
