// Bytes from the system's random source: getrandom on Linux
// (tools/random_posix.cpp), BCryptGenRandom on Windows
// (tools/windows/random.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::cli {

// Fills the buffer, waiting where the system has no randomness to give yet;
// throws an I/O error if it gives none.
void SystemRandomBytes(std::uint8_t* buffer, std::size_t n);

} // namespace velmorantix::cli
