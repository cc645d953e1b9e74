#include "keygen.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli_error.hpp"
#include "signal_cleanup.hpp"
#include "standard_streams.hpp"

namespace velmorantix::cli {

namespace {

constexpr std::size_t kTripleKeyLength = 16;
constexpr std::size_t kSingleKeyLength = 8;
constexpr mode_t kKeyMode = 0600;

// The key, wiped on every way out.
class FreshKey {
public:
    explicit FreshKey(std::size_t length) : length_(length) {
        std::size_t got = 0;
        while (got < length_) {
            const ssize_t n = getrandom(bytes_ + got, length_ - got, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw IoError(std::string("cannot get random bytes from the system: ") +
                              std::strerror(errno));
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ~FreshKey() { explicit_bzero(bytes_, sizeof bytes_); }
    FreshKey(const FreshKey&) = delete;
    FreshKey& operator=(const FreshKey&) = delete;

    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return length_; }

private:
    std::uint8_t bytes_[kTripleKeyLength] = {};
    std::size_t length_;
};

void WriteAll(int fd, const FreshKey& key, const std::string& where) {
    const std::uint8_t* data = key.data();
    std::size_t left = key.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw IoError("cannot write " + where + ": " + std::strerror(errno));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Writes the key to fd and closes it; on any failure the file at path,
// which this run made, goes too.
void FillAndClose(int fd, const std::string& path, const FreshKey& key) {
    const std::string where = Shown(path);
    try {
        // Exactly owner read and write, whatever the umask.
        if (fchmod(fd, kKeyMode) != 0) {
            throw IoError("cannot set the mode of " + where + ": " + std::strerror(errno));
        }
        WriteAll(fd, key, where);
        if (fsync(fd) != 0) {
            throw IoError("cannot write " + where + ": " + std::strerror(errno));
        }
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(path.c_str());
        throw IoError("cannot write " + where + ": " + std::strerror(error));
    }
}

void WriteNewFile(const std::string& path, const FreshKey& key) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kKeyMode);
    if (fd < 0 && errno == EEXIST) {
        throw UsageError(Shown(path) + " exists; give --force to replace it with a new key");
    }
    if (fd < 0) {
        throw IoError("cannot create " + Shown(path) + ": " + std::strerror(errno));
    }
    SignalCleanup cleanup;
    cleanup.Arm(path);
    FillAndClose(fd, path, key);
    cleanup.Disarm();
}

// The new key goes to a file of its own beside the old one, made 0600 from
// the start, and is renamed over it: a reader sees the old key or the whole
// new one, never a mix, and never a file others may read.
void ReplaceFile(const std::string& path, const FreshKey& key) {
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        throw UsageError("refusing to replace " + Shown(path) +
                         ", which is not a regular file (a symbolic link, a device or a "
                         "folder); name the file itself");
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "." + base + ".XXXXXX";
    SignalCleanup cleanup;
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw IoError("cannot create a file beside " + Shown(path) + ": " + std::strerror(errno));
    }
    cleanup.Arm(temporary);
    FillAndClose(fd, temporary, key);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        throw IoError("cannot replace " + Shown(path) + ": " + std::strerror(error));
    }
    cleanup.Disarm();
}

void WriteStandardOutput(const FreshKey& key) {
    if (WasClosedAtStart(STDOUT_FILENO)) {
        throw IoError("cannot write standard output: it is closed");
    }
    if (isatty(STDOUT_FILENO) != 0) {
        throw UsageError("refusing to write a key to a terminal, where it would stay on the "
                         "screen; use -o FILE, or send it to a pipe or a file");
    }
    WriteAll(STDOUT_FILENO, key, "standard output");
}

} // namespace

int RunKeygen(const Options& o) {
    // No core dump while the key is in memory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const FreshKey key(o.single ? kSingleKeyLength : kTripleKeyLength);
    if (!o.output || *o.output == "-") {
        WriteStandardOutput(key);
    } else if (o.force) {
        ReplaceFile(*o.output, key);
    } else {
        WriteNewFile(*o.output, key);
    }
    return kExitOk;
}

} // namespace velmorantix::cli
