/*
 * Fills the caller's buffer from the system's generator piece by piece, throwing at the first
 * piece that fails.
 */
#include "tools/random.hpp"

#include <climits>

#include "tools/cli_error.hpp"
#include "tools/windows/text.hpp"
// After windows.h, which it needs.
#include <bcrypt.h>

namespace velmorantix::cli {

void SystemRandomBytes(std::uint8_t* buffer, std::size_t n) {
    while (n > 0) {
        // The call counts in a 32-bit ULONG, so a larger n takes several rounds; zero makes no
        // call.
        const ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, buffer, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            throw IoError("cannot get random bytes from the system: BCryptGenRandom failed (" +
                          std::to_string(static_cast<unsigned long>(status)) + ")");
        }
        buffer += chunk;
        n -= chunk;
    }
}

} // namespace velmorantix::cli
