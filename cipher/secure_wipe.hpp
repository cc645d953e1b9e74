// Clearing memory that held secrets, in a way the optimiser may not drop.
#pragma once

#include <cstddef>

namespace velmorantix {

// Sets n bytes at p to zero even when p is about to be freed or go out of
// scope, where a plain memset counts as a dead store and may be removed.
void SecureWipe(void* p, std::size_t n) noexcept;

} // namespace velmorantix
