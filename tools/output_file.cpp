#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli_error.hpp"
#include "standard_streams.hpp"

namespace velmorantix::cli {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Paths that name an open descriptor rather than a file: written directly.
bool NamesADescriptor(const std::string& path) {
    return path.rfind("/dev/fd/", 0) == 0 || path.rfind("/proc/", 0) == 0 ||
           path == "/dev/stdout" || path == "/dev/stderr";
}

// The file a chain of symbolic links ends at (which need not exist yet).
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size) + 2);
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
            return path;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (link.front() == '/') {
            path = link;
        } else {
            std::string resolved = FolderOf(path);
            resolved += '/';
            resolved += link;
            path = std::move(resolved);
        }
    }
    errno = ELOOP;
    return {};
}

// A pipe's buffer is 64 KiB by default: the tool writes chunks of 1 MiB, so
// it asks for a buffer that size, and the reader on the other side wakes
// once a chunk rather than sixteen times. Where it is refused (a limit for
// unprivileged users), the pipe stays as it is.
void WidenPipe(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

OutputFile::OutputFile(const std::optional<std::string>& path) {
    if (!path || *path == "-") {
        if (WasClosedAtStart(STDOUT_FILENO)) {
            throw IoError("cannot write standard output: it is closed");
        }
        fd_ = STDOUT_FILENO;
        WidenPipe(fd_);
        return;
    }
    name_ = *path;
    struct stat info {};
    const bool exists = stat(path->c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        throw IoError("cannot write " + *path + ": it is a directory");
    }
    if ((exists && !S_ISREG(info.st_mode)) || NamesADescriptor(*path)) {
        OpenDirectly(*path, exists && S_ISREG(info.st_mode));
        return;
    }
    target_ = FollowLinks(*path);
    if (target_.empty()) {
        Fail(errno);
    }
    if (exists) {
        // As the shell and openssl do: a file the user may not write is not
        // replaced behind their back.
        if (access(target_.c_str(), W_OK) != 0) {
            Fail(errno);
        }
        OpenTemporary(target_, info.st_mode & 07777, info.st_uid, info.st_gid);
    } else {
        OpenTemporary(target_, std::nullopt, 0, 0);
    }
    replaces_ = true;
}

void OutputFile::OpenDirectly(const std::string& path, bool truncate) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : 0));
    if (fd_ < 0) {
        Fail(errno);
    }
}

void OutputFile::OpenTemporary(const std::string& target, std::optional<mode_t> mode, uid_t uid,
                               gid_t gid) {
    const std::string folder = FolderOf(target);
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        // No unnamed files here: a named one with a short name, so that a
        // target of any length works, removed if the run is stopped.
        std::string pattern = folder + "/.velmorantix-XXXXXX";
        cleanup_.Arm(pattern); // checks the length; the name follows
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            cleanup_.Disarm();
            Fail(errno);
        }
        temporary_ = pattern;
        cleanup_.Arm(temporary_);
    }
    if (mode) {
        // The owner first: changing it may clear set-id bits.
        if (uid != geteuid() || gid != getegid()) {
            if (fchown(fd_, uid, gid) != 0) {
                *mode &= 0777; // not permitted: the file becomes the user's
            }
        }
        fchmod(fd_, *mode);
    } else {
        fchmod(fd_, NewFileMode());
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO && !committed_) {
        close(fd_);
    }
    if (!temporary_.empty() && !committed_) {
        unlink(temporary_.c_str());
    }
}

void OutputFile::Fail(int error) const {
    throw IoError("cannot write " + (name_ ? *name_ : std::string("standard output")) + ": " +
                  std::strerror(error));
}

bool OutputFile::IsTerminal() const {
    return isatty(fd_) == 1;
}

void OutputFile::Write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t w = write(fd_, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0) {
            Fail(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void OutputFile::Commit() {
    if (!name_) {
        return;
    }
    if (!replaces_) {
        committed_ = true;
        if (close(fd_) != 0) {
            Fail(errno);
        }
        return;
    }
    if (fsync(fd_) != 0) {
        Fail(errno);
    }
    if (unnamed_) {
        // Give the file a name beside the target, then move it over the
        // target: a rename replaces atomically, a link cannot.
        const std::string folder = FolderOf(target_);
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (unsigned attempt = 0;; ++attempt) {
            std::string name = folder + "/.velmorantix-" + std::to_string(getpid()) + "-" +
                               std::to_string(attempt);
            cleanup_.Arm(name);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporary_ = std::move(name);
                break;
            }
            cleanup_.Disarm();
            if (errno != EEXIST || attempt > 100) {
                Fail(errno);
            }
        }
    }
    committed_ = true;
    const int closed = close(fd_);
    const int closeError = errno;
    if (closed != 0 || rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = closed != 0 ? closeError : errno;
        unlink(temporary_.c_str());
        cleanup_.Disarm();
        Fail(error);
    }
    cleanup_.Disarm();
}

} // namespace velmorantix::cli
