/*
 * Loops over getrandom until the buffer is full, and throws IoError on any failure but an
 * interruption.
 */
#include "tools/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

void SystemRandomBytes(std::uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // May give fewer bytes than asked: 256 of 300 leaves 44 for the next turn.
        const ssize_t r = getrandom(buffer + got, n - got, 0);
        // A signal came before any byte did; got is unchanged, so the same request is repeated.
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            throw IoError(std::string("cannot get random bytes from the system: ") +
                          std::strerror(errno));
        }
        got += static_cast<std::size_t>(r);
    }
}

} // namespace velmorantix::cli
