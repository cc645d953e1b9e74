#include "tools/keygen.hpp"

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

#include "tools/cli_error.hpp"
#include "tools/output_file.hpp"
#include "tools/path_parts.hpp"
#include "tools/signal_cleanup.hpp"
#include "tools/standard_streams.hpp"
#include "tools/temporary_file.hpp"
#include "velmorantix/wipe.hpp"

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
    ~FreshKey() { host::Wipe(bytes_, sizeof bytes_); }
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

// The folder a path names its file in, held open so that the file is made,
// renamed and removed in that folder whatever becomes of the path, and the
// file's name in it.
class Place {
public:
    explicit Place(const std::string& path) : name_(BaseOf(path)), shown_(Shown(path)) {
        folder_ = open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) {
            throw IoError("cannot create " + shown_ + ": " + std::strerror(errno));
        }
    }
    ~Place() { close(folder_); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    const std::string& shown() const { return shown_; }

private:
    int folder_ = -1;
    std::string name_;
    std::string shown_;
};

void WriteKeyAndSync(int fd, const Place& place, const FreshKey& key) {
    if (fchmod(fd, kKeyMode) != 0) {
        throw IoError("cannot write " + place.shown() + ": " + std::strerror(errno));
    }
    WriteAll(fd, key, place.shown());
    if (fsync(fd) != 0) {
        throw IoError("cannot write " + place.shown() + ": " + std::strerror(errno));
    }
}

// Creates the file, 0600 whatever the umask, writes the key and closes it;
// removed again on any failure or signal on the way.
void WriteNewFile(const std::string& path, const FreshKey& key) {
    const Place place(path);
    SignalCleanup cleanup;
    int fd = -1;
    int openError = 0;
    {
        // Made and marked for removal as one step.
        const SignalsDeferred deferred;
        fd = openat(place.folder(), place.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    kKeyMode);
        openError = errno;
        if (fd >= 0) {
            cleanup.Arm(place.folder(), place.name());
        }
    }
    if (fd < 0 && openError == EEXIST) {
        throw UsageError(place.shown() + " exists; give --force to replace it with a new key");
    }
    if (fd < 0) {
        throw IoError("cannot create " + place.shown() + ": " + std::strerror(openError));
    }
    try {
        WriteKeyAndSync(fd, place, key);
    } catch (...) {
        close(fd);
        unlinkat(place.folder(), place.name().c_str(), 0);
        throw;
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlinkat(place.folder(), place.name().c_str(), 0);
        throw IoError("cannot write " + place.shown() + ": " + std::strerror(error));
    }
}

// The new key goes to a file of its own beside the old one, 0600 from the
// start and unnamed (or under a name no one can guess, so that no one can
// take it first), and is renamed over it: a reader sees the old key or the
// whole new one, never a mix, and never a file others may read.
void ReplaceFile(const std::string& path, const FreshKey& key) {
    const Place place(path);
    struct stat existing {};
    if (fstatat(place.folder(), place.name().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(existing.st_mode)) {
        throw UsageError("refusing to replace " + place.shown() +
                         ", which is not a regular file (a symbolic link, a device or a "
                         "folder); name the file itself");
    }
    PendingFile file;
    if (const int error = file.Create(place.folder(), kKeyMode); error != 0) {
        throw IoError("cannot create a file beside " + place.shown() + ": " + std::strerror(error));
    }
    WriteKeyAndSync(file.descriptor(), place, key);
    if (const int error = file.Place(place.name()); error != 0) {
        throw IoError("cannot replace " + place.shown() + ": " + std::strerror(error));
    }
}

void WriteDescriptor(int fd, const std::string& shown, const FreshKey& key) {
    if (WasClosedAtStart(fd) || fcntl(fd, F_GETFD) == -1) {
        throw IoError("cannot write " + shown + ": it is closed");
    }
    if (isatty(fd) != 0) {
        throw UsageError("refusing to write a key to a terminal, where it would stay on the "
                         "screen; use -o FILE, or send it to a pipe or a file");
    }
    WriteAll(fd, key, shown);
}

} // namespace

int RunKeygen(const Options& o) {
    // No core dump while the key is in memory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const FreshKey key(o.single ? kSingleKeyLength : kTripleKeyLength);
    if (!o.output || *o.output == "-") {
        WriteDescriptor(STDOUT_FILENO, "standard output", key);
    } else if (const auto fd = OwnDescriptorNamed(*o.output)) {
        // /dev/stdout and the like: the descriptor, as -o - is.
        WriteDescriptor(*fd, Shown(*o.output), key);
    } else if (o.force) {
        ReplaceFile(*o.output, key);
    } else {
        WriteNewFile(*o.output, key);
    }
    return kExitOk;
}

} // namespace velmorantix::cli
