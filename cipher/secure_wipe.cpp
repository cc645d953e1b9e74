#include "cipher/secure_wipe.hpp"

#include <string.h>

namespace velmorantix {

void SecureWipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) {
        // The C library promises this store is never elided.
        explicit_bzero(p, n);
    }
}

} // namespace velmorantix
