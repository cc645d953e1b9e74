#include "tools/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/path_parts.hpp"
#include "tools/standard_streams.hpp"

namespace velmorantix::cli {

namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A descriptor a path names, rather than a file: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N and /proc/PID/fd/N. Anything else
// under /proc (a process's cwd or root, say) leads to a file like any path.
struct NamedDescriptor {
    int number = -1;   // -1 where it is too large to be one
    bool ours = false; // this process's own, not another's
};

std::optional<NamedDescriptor> DescriptorNamed(std::string_view path) {
    constexpr std::string_view kStreams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int n = 0; n < 3; ++n) {
        if (path == kStreams[n]) {
            return NamedDescriptor{n, true};
        }
    }
    std::string_view number;
    bool ours = true;
    if (path.starts_with("/dev/fd/")) {
        number = path.substr(8);
    } else if (path.starts_with("/proc/")) {
        const std::string_view rest = path.substr(6);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || !rest.substr(slash).starts_with("/fd/")) {
            return std::nullopt;
        }
        const std::string_view process = rest.substr(0, slash);
        if (process != "self" && !AllDigits(process)) {
            return std::nullopt;
        }
        ours = process == "self" || process == std::to_string(getpid());
        number = rest.substr(slash + 4);
    } else {
        return std::nullopt;
    }
    if (!AllDigits(number)) {
        return std::nullopt;
    }
    NamedDescriptor named{-1, ours};
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), named.number);
    if (error != std::errc() || end != number.data() + number.size()) {
        named.number = -1;
    }
    return named;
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

constexpr const char* kPartlyRewritten = "; it is left partly rewritten";

} // namespace

OutputFile::OutputFile(const std::optional<std::string>& path, const InputFile& input) {
    if (!path || *path == "-") {
        if (WasClosedAtStart(STDOUT_FILENO)) {
            throw IoError("cannot write standard output: it is closed");
        }
        fd_ = STDOUT_FILENO;
        RefuseToWriteInto(input);
        WidenPipe(fd_);
        return;
    }
    name_ = *path;
    try {
        Open(*path, input);
    } catch (...) {
        Discard();
        throw;
    }
}

void OutputFile::Open(const std::string& path, const InputFile& input) {
    if (const auto named = DescriptorNamed(path)) {
        OpenDescriptor(named->number, named->ours, path, input);
        return;
    }
    struct stat info {};
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        throw IoError("cannot write " + Shown(path) + ": it is a directory");
    }
    if (exists && !S_ISREG(info.st_mode)) {
        OpenDirectly(path, input);
        return;
    }
    const std::string target = FollowLinks(path);
    if (target.empty()) {
        Fail(errno);
    }
    OpenTemporary(target, exists ? &info : nullptr);
    replaces_ = true;
}

void OutputFile::OpenDescriptor(int number, bool ours, const std::string& path,
                                const InputFile& input) {
    if (ours) {
        if (WasClosedAtStart(number)) {
            throw IoError("cannot write " + Shown(path) + ": it is closed");
        }
        const int flags = fcntl(number, F_GETFL);
        if (flags < 0) {
            Fail(errno);
        }
        // The descriptor itself, as the shell's ">&N" would: its offset and
        // append mode stay, so a file opened with ">>" is appended to, not
        // emptied. One open only for reading is opened anew below.
        if ((flags & O_ACCMODE) != O_RDONLY) {
            fd_ = fcntl(number, F_DUPFD_CLOEXEC, 0);
            if (fd_ < 0) {
                Fail(errno);
            }
            RefuseToWriteInto(input);
            WidenPipe(fd_);
            return;
        }
    }
    OpenDirectly(path, input);
}

void OutputFile::OpenDirectly(const std::string& path, const InputFile& input) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        Fail(errno);
    }
    RefuseToWriteInto(input);
    // Emptied as the shell's ">" would, but only once it is known not to be
    // the input.
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd_, 0) != 0) {
        Fail(errno);
    }
    WidenPipe(fd_);
}

void OutputFile::RefuseToWriteInto(const InputFile& input) const {
    struct stat out {};
    struct stat in {};
    if (fstat(fd_, &out) != 0 || !S_ISREG(out.st_mode) || fstat(input.descriptor(), &in) != 0 ||
        in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
        return;
    }
    // As cat does: with nothing left to read (the shell's ">" emptied it),
    // no output can come back as input.
    const off_t at = lseek(input.descriptor(), 0, SEEK_CUR);
    if (at >= 0 && at >= in.st_size) {
        return;
    }
    throw IoError(Shown(input.name()) + ": input file is output file");
}

void OutputFile::OpenTemporary(const std::string& target, const struct stat* existing) {
    // Everything from here on is relative to the folder as first found,
    // whatever becomes of the path (a process's cwd under /proc, say).
    folder_ = open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        Fail(errno);
    }
    target_ = BaseOf(target);
    // As the shell and openssl do: a file the user may not write is not
    // replaced behind their back.
    if (existing && faccessat(folder_, target_.c_str(), W_OK, 0) != 0) {
        Fail(errno);
    }
    // Read back where Commit copies it into the target.
    fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        OpenNamedTemporary();
    }
    if (!existing) {
        mode_ = NewFileMode();
        return;
    }
    mode_ = existing->st_mode & 07777;
    // The owner and the group each where the user may give them (a group
    // the user is in, say, but not another user's uid).
    struct stat made {};
    if (fstat(fd_, &made) != 0) {
        Fail(errno);
    }
    const bool ownerKept = made.st_uid == existing->st_uid ||
                           fchown(fd_, existing->st_uid, static_cast<gid_t>(-1)) == 0;
    const bool groupKept = made.st_gid == existing->st_gid ||
                           fchown(fd_, static_cast<uid_t>(-1), existing->st_gid) == 0;
    if (!ownerKept || !groupKept) {
        // The new file would be the user's: instead the existing one gets
        // the output once it is complete, and keeps what it has.
        targetFd_ = openat(folder_, target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (targetFd_ < 0) {
            Fail(errno);
        }
    }
}

void OutputFile::OpenNamedTemporary() {
    // No unnamed files here: a named one with a short name, so that a
    // target of any length works, removed if the run is stopped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName();
        const SignalsDeferred deferred;
        fd_ = openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0) {
            temporary_ = std::move(name);
            cleanup_.Arm(folder_, temporary_);
            return;
        }
        if (errno != EEXIST) {
            Fail(errno);
        }
    }
    Fail(EEXIST);
}

void OutputFile::Discard() noexcept {
    if (!committed_) {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) {
            close(fd_);
        }
        if (!temporary_.empty()) {
            unlinkat(folder_, temporary_.c_str(), 0);
        }
    }
    fd_ = -1;
    temporary_.clear();
    cleanup_.Disarm();
    if (targetFd_ >= 0) {
        close(targetFd_);
        targetFd_ = -1;
    }
    if (folder_ >= 0) {
        close(folder_);
        folder_ = -1;
    }
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Fail(int error, const std::string& note) const {
    throw IoError("cannot write " + (name_ ? Shown(*name_) : std::string("standard output")) +
                  ": " + std::strerror(error) + note);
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

void OutputFile::CopyIntoTarget() {
    const off_t length = lseek(fd_, 0, SEEK_CUR);
    if (length < 0) {
        Fail(errno);
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    bool touched = false;
    for (off_t at = 0; at < length;) {
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(length - at, static_cast<off_t>(buffer.size())));
        const ssize_t got = pread(fd_, buffer.data(), want, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            Fail(got < 0 ? errno : EIO, touched ? kPartlyRewritten : "");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = pwrite(targetFd_, buffer.data() + done,
                                     static_cast<std::size_t>(got - done), at + done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                Fail(errno, touched ? kPartlyRewritten : "");
            }
            touched = true;
            done += w;
        }
        at += got;
    }
    if (ftruncate(targetFd_, length) != 0 || fsync(targetFd_) != 0) {
        Fail(errno, kPartlyRewritten);
    }
    const int closed = close(targetFd_);
    targetFd_ = -1;
    if (closed != 0) {
        Fail(errno, kPartlyRewritten);
    }
}

void OutputFile::NameTheTemporary() {
    // Give the file a name beside the target, then move it over the
    // target: a rename replaces atomically, a link cannot.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0;; ++attempt) {
        std::string name =
            ".velmorantix-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const SignalsDeferred deferred;
        if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = std::move(name);
            cleanup_.Arm(folder_, temporary_);
            return;
        }
        if (errno != EEXIST || attempt > 100) {
            Fail(errno);
        }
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
    if (targetFd_ >= 0) {
        // Only now, with all of the output made: a failure before this
        // left the target as it was.
        CopyIntoTarget();
        Discard();
        committed_ = true;
        return;
    }
    // The mode only now that the data is written, as writing clears set-id
    // bits. Where the file system refuses, the file stays the user's alone.
    (void)fchmod(fd_, mode_);
    if (fsync(fd_) != 0) {
        Fail(errno);
    }
    if (unnamed_) {
        NameTheTemporary();
    }
    committed_ = true;
    const int closed = close(fd_);
    const int closeError = errno;
    if (closed != 0 || renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0) {
        const int error = closed != 0 ? closeError : errno;
        unlinkat(folder_, temporary_.c_str(), 0);
        cleanup_.Disarm();
        Fail(error);
    }
    cleanup_.Disarm();
}

} // namespace velmorantix::cli
