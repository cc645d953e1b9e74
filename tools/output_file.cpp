#include "tools/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/extended_attributes.hpp"
#include "tools/file_identity.hpp"
#include "tools/path_parts.hpp"
#include "tools/standard_streams.hpp"
#include "tools/temporary_file.hpp"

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

constexpr const char* kPartlyRewritten = "; it is left partly rewritten";

} // namespace

std::optional<int> OwnDescriptorNamed(const std::string& path) {
    const auto named = DescriptorNamed(path);
    if (!named || !named->ours || named->number < 0) {
        return std::nullopt;
    }
    return named->number;
}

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
    if (exists) {
        RefuseTheKeyFile(info);
    }
    const std::string target = FollowLinks(path);
    if (target.empty()) {
        Fail(errno);
    }
    OpenTemporary(target, exists);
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
            ownsFd_ = true;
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
    ownsFd_ = true;
    RefuseToWriteInto(input);
    // Emptied as the shell's ">" would, but only once it is known not to be
    // the input.
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd_, 0) != 0) {
        Fail(errno);
    }
    WidenPipe(fd_);
}

void OutputFile::RefuseTheKeyFile(const struct stat& info) const {
    const std::optional<KeyFile>& key = KeyFileRead();
    if (key && IdentityOf(info) == key->identity) {
        throw IoError(key->shown + ": key file is output file");
    }
}

void OutputFile::RefuseToWriteInto(const InputFile& input) const {
    struct stat out {};
    struct stat in {};
    if (fstat(fd_, &out) != 0 || !S_ISREG(out.st_mode)) {
        return;
    }
    RefuseTheKeyFile(out);
    if (fstat(input.descriptor(), &in) != 0 || in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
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

void OutputFile::OpenTemporary(const std::string& target, bool exists) {
    // Everything from here on is relative to the folder as first found,
    // whatever becomes of the path (a process's cwd under /proc, say).
    folder_ = open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        Fail(errno);
    }
    target_ = BaseOf(target);
    struct stat existing {};
    if (exists) {
        // As the shell and openssl do: a file the user may not write is not
        // replaced behind their back.
        if (faccessat(folder_, target_.c_str(), W_OK, 0) != 0) {
            Fail(errno);
        }
        OpenOriginal(existing);
    }
    // Read back where Commit copies it into the target.
    if (const int error = pending_.Create(folder_, 0600); error != 0) {
        if (!exists || (error != EACCES && error != EPERM)) {
            Fail(error);
        }
        // A file the user may write in a folder they may not: the output
        // waits elsewhere and is copied into the file, as into a shared one.
        fd_ = OpenScratchFile();
        if (fd_ < 0) {
            throw IoError("cannot write " + Shown(*name_) +
                          ": its folder takes no temporary file, and neither does $TMPDIR or "
                          "/tmp: " +
                          std::strerror(errno));
        }
        ownsFd_ = true;
        OpenToCopyInto();
        return;
    }
    fd_ = pending_.descriptor();
    if (!exists) {
        mode_ = NewFileMode();
        return;
    }
    mode_ = existing.st_mode & 07777;
    // The owner and the group each where the user may give them (a group
    // the user is in, say, but not another user's uid).
    struct stat made {};
    if (fstat(fd_, &made) != 0) {
        Fail(errno);
    }
    const bool ownerKept =
        made.st_uid == existing.st_uid || fchown(fd_, existing.st_uid, static_cast<gid_t>(-1)) == 0;
    const bool groupKept =
        made.st_gid == existing.st_gid || fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) == 0;
    // The access list and the other extended attributes, tried now so that
    // one that cannot be given is known before the work; given again at
    // Commit, for those that writing takes away (a file capability).
    if (!ownerKept || !groupKept || CopyExtendedAttributes(original_, fd_) != 0) {
        // The new file would not be what the old one is: instead the
        // existing one gets the output once it is complete, and keeps what
        // it has.
        OpenToCopyInto();
    }
}

void OutputFile::OpenOriginal(struct stat& existing) {
    // For its attributes only: read-only where it may be read, which also
    // works for a program that is running.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    original_ = openat(folder_, target_.c_str(), O_RDONLY | flags);
    if (original_ < 0 && errno == EACCES) {
        original_ = openat(folder_, target_.c_str(), O_WRONLY | flags);
    }
    if (original_ < 0) {
        Fail(errno);
    }
    if (fstat(original_, &existing) != 0) {
        Fail(errno);
    }
    if (!S_ISREG(existing.st_mode)) {
        Fail(EINVAL); // something else took its name meanwhile
    }
    RefuseTheKeyFile(existing);
}

void OutputFile::OpenToCopyInto() {
    targetFd_ = openat(folder_, target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (targetFd_ < 0) {
        Fail(errno);
    }
}

void OutputFile::Discard() noexcept {
    if (ownsFd_ && fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    ownsFd_ = false;
    pending_.Discard();
    for (int* fd : {&original_, &targetFd_, &folder_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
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

void OutputFile::Commit() {
    if (!name_) {
        return;
    }
    if (!replaces_) {
        const int fd = fd_;
        fd_ = -1;
        ownsFd_ = false;
        if (close(fd) != 0) {
            Fail(errno);
        }
        return;
    }
    // What writing took away comes back; where that now fails, the output
    // is copied into the target after all.
    if (targetFd_ < 0 && original_ >= 0 && CopyExtendedAttributes(original_, fd_) != 0) {
        OpenToCopyInto();
    }
    if (targetFd_ >= 0) {
        // Only now, with all of the output made: a failure before this
        // left the target as it was.
        CopyIntoTarget();
        Discard();
        return;
    }
    // The mode only now that the data is written, as writing clears set-id
    // bits. Where the file system refuses, the file stays the user's alone.
    (void)fchmod(fd_, mode_);
    if (fsync(fd_) != 0) {
        Fail(errno);
    }
    fd_ = -1;
    if (const int error = pending_.Place(target_); error != 0) {
        Fail(error);
    }
    Discard();
}

} // namespace velmorantix::cli
