#include "tools/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tools/windows/text.hpp"

namespace velmorantix::cli {

namespace {

bool closedAtStart[3] = {false, false, false};

} // namespace

void HoldStandardStreamsOpen() noexcept {
    std::FILE* const streams[3] = {stdin, stdout, stderr};
    for (int fd = 0; fd < 3; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle == -1 || handle == -2) {
            // A program started without the stream (a GUI parent's child,
            // or one whose parent closed it): held on NUL, so that using it
            // is an error the tool reports rather than a crash.
            closedAtStart[fd] = true;
            (void)std::freopen("NUL", fd == 0 ? "rb" : "wb", streams[fd]);
        }
        // Bytes as they are: no CR added before LF, no Ctrl-Z as the end.
        (void)_setmode(fd, _O_BINARY);
    }
}

bool WasClosedAtStart(int fd) noexcept {
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

} // namespace velmorantix::cli
