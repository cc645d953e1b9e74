#include "tools/temporary_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velmorantix::cli {

namespace {

// Hard to guess, so that others sharing the folder cannot take the name
// first; the clock where the kernel has no randomness to give yet.
std::string TemporaryName() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15U ^
               static_cast<std::uint64_t>(now.tv_sec) ^ static_cast<std::uint64_t>(getpid());
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".velmorantix-";
    for (int i = 0; i < 10; ++i) {
        name += letters[bits % 36];
        bits /= 36;
    }
    return name;
}

std::string DescriptorLink(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

int PendingFile::Create(int folder, mode_t mode) {
    Discard();
    folder_ = folder;
    fd_ = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0) {
        // Named at the end through /proc; without it, a named file now
        // rather than a failure once all the work is done.
        if (faccessat(AT_FDCWD, DescriptorLink(fd_).c_str(), F_OK, 0) == 0) {
            unnamed_ = true;
            return 0;
        }
        close(fd_);
        fd_ = -1;
    }
    // A short name, so that a target of any length works.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName();
        const SignalsDeferred deferred;
        fd_ = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd_ >= 0) {
            name_ = std::move(name);
            cleanup_.Arm(folder_, name_);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

int PendingFile::NameIt() {
    // A link beside the target, then a rename over it: a rename replaces
    // in one step, a link cannot.
    const std::string self = DescriptorLink(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName();
        const SignalsDeferred deferred;
        if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = std::move(name);
            unnamed_ = false;
            cleanup_.Arm(folder_, name_);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

int PendingFile::Place(const std::string& name) {
    if (unnamed_) {
        if (const int error = NameIt(); error != 0) {
            Discard();
            return error;
        }
    }
    const int closed = close(fd_);
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0 || renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) {
        const int error = closed != 0 ? closeError : errno;
        Discard();
        return error;
    }
    name_.clear();
    cleanup_.Disarm();
    return 0;
}

void PendingFile::Discard() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!name_.empty()) {
        unlinkat(folder_, name_.c_str(), 0);
        name_.clear();
    }
    cleanup_.Disarm();
    unnamed_ = false;
}

int OpenScratchFile() {
    const char* variable = secure_getenv("TMPDIR");
    const std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/" + TemporaryName();
        // Made and removed again with no signal between.
        const SignalsDeferred deferred;
        const int made =
            open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        if (made >= 0) {
            unlink(path.c_str());
            return made;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace velmorantix::cli
