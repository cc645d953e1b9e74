#include "tools/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmorantix::cli {

namespace {

bool closedAtStart[3] = {false, false, false};

} // namespace

void HoldStandardStreamsOpen() noexcept {
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free number, which is fd: the lower
            // ones are open by now.
            const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            closedAtStart[fd] = true;
            if (held >= 0 && held != fd) {
                close(held);
            }
        }
    }
}

bool WasClosedAtStart(int fd) noexcept {
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

} // namespace velmorantix::cli
