#include "tools/output_system.hpp"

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
#include "tools/file_identity_posix.hpp"
#include "tools/path_parts.hpp"
#include "tools/signal_cleanup.hpp"
#include "tools/standard_streams.hpp"
#include "tools/temporary_file.hpp"
#include "tools/write_behind_posix.hpp"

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

constexpr mode_t kKeyMode = 0600;
constexpr const char* kPartlyRewritten = "; it is left partly rewritten";

// The number of this process's own descriptor that a path names
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), if it names one.
std::optional<int> OwnDescriptorNamed(const std::string& path) {
    const auto named = DescriptorNamed(path);
    if (!named || !named->ours || named->number < 0) {
        return std::nullopt;
    }
    return named->number;
}

class PosixOutput final : public OutputFile::System {
public:
    // Standard output.
    PosixOutput() : shown_("standard output"), fd_(STDOUT_FILENO) {}
    explicit PosixOutput(const std::string& path)
        : path_(path), shown_(Shown(path)), named_(true) {}
    ~PosixOutput() override { Discard(); }
    PosixOutput(const PosixOutput&) = delete;
    PosixOutput& operator=(const PosixOutput&) = delete;

    void Open(const InputFile& input);
    void OpenForKey(bool replace);

    bool IsTerminal() const override { return isatty(fd_) == 1; }
    bool ReplacesAFile() const override { return replaces_; }
    void Write(const std::uint8_t* data, std::size_t n) override;
    void Commit() override;

private:
    bool UseDescriptor(int number);
    void OpenDirectly(const InputFile& input);
    void OpenTemporary(const std::string& target, bool exists);
    void OpenOriginal(struct stat& existing);
    void OpenToCopyInto();
    void CreateForKey();
    void CopyIntoTarget();
    void Discard() noexcept;
    [[noreturn]] void Fail(int error, const std::string& note = {}) const;
    [[noreturn]] void FailTo(const char* doing, int error) const;

    std::string path_;              // as the user gave it
    std::string shown_;             // as messages name it
    bool named_ = false;            // not standard output
    bool forKey_ = false;           // a KeyOutput
    int folder_ = -1;               // the target's folder
    std::string target_;            // the regular file to replace (or to make), in folder_
    int fd_ = -1;                   // where Write writes
    bool ownsFd_ = false;           // fd_ was opened here (not standard output, nor pending_'s)
    PendingFile pending_;           // the file that takes target_'s place at Commit
    int original_ = -1;             // the existing target, for its extended attributes
    int targetFd_ = -1;             // the existing target, when Commit copies into it
    mode_t mode_ = 0;               // the mode Commit gives a replacing file
    bool replaces_ = false;         // a regular file that Commit puts in place
    bool created_ = false;          // target_ made new by its name, removed unless committed
    SignalCleanup removedOnSignal_; // target_ while created_
    std::uint64_t written_ = 0;     // bytes written to fd_
    // For a file that Commit makes durable and puts in place (not one it
    // copies from).
    std::optional<WriteBehind> behind_;
};

void PosixOutput::Open(const InputFile& input) {
    if (const auto named = DescriptorNamed(path_)) {
        if (named->ours && UseDescriptor(named->number)) {
            RefuseToWriteInto(IdentityOf(fd_), input);
            WidenPipe(fd_);
        } else {
            OpenDirectly(input);
        }
        return;
    }
    struct stat info {};
    const bool exists = stat(path_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        throw IoError("cannot write " + shown_ + ": it is a directory");
    }
    if (exists && !S_ISREG(info.st_mode)) {
        OpenDirectly(input);
        return;
    }
    if (exists) {
        RefuseTheKeyFile(IdentityOf(info));
    }
    const std::string target = FollowLinks(path_);
    if (target.empty()) {
        Fail(errno);
    }
    OpenTemporary(target, exists);
    replaces_ = true;
}

// The descriptor itself, as the shell's ">&N" would: its offset and append
// mode stay, so a file opened with ">>" is appended to, not emptied. One
// open only for reading is left to be opened anew (false), but not for a
// key, which goes to no file it did not make: writing it fails.
bool PosixOutput::UseDescriptor(int number) {
    if (WasClosedAtStart(number)) {
        throw IoError("cannot write " + shown_ + ": it is closed");
    }
    const int flags = fcntl(number, F_GETFL);
    if (flags < 0 && forKey_) {
        // keygen's words for one that is not open, as for one closed at the
        // start.
        throw IoError("cannot write " + shown_ + ": it is closed");
    }
    if (flags < 0) {
        Fail(errno);
    }
    if ((flags & O_ACCMODE) == O_RDONLY && !forKey_) {
        return false;
    }
    fd_ = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        Fail(errno);
    }
    ownsFd_ = true;
    return true;
}

void PosixOutput::OpenDirectly(const InputFile& input) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        Fail(errno);
    }
    ownsFd_ = true;
    RefuseToWriteInto(IdentityOf(fd_), input);
    // Emptied as the shell's ">" would, but only once it is known not to be
    // the input.
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ftruncate(fd_, 0) != 0) {
        Fail(errno);
    }
    WidenPipe(fd_);
}

void PosixOutput::OpenTemporary(const std::string& target, bool exists) {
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
            throw IoError("cannot write " + shown_ +
                          ": its folder takes no temporary file, and neither does $TMPDIR or "
                          "/tmp: " +
                          std::strerror(errno));
        }
        ownsFd_ = true;
        OpenToCopyInto();
        return;
    }
    fd_ = pending_.descriptor();
    behind_.emplace();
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

void PosixOutput::OpenOriginal(struct stat& existing) {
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
    RefuseTheKeyFile(IdentityOf(existing));
}

void PosixOutput::OpenToCopyInto() {
    // What is written waits to be copied: nothing of it need reach the disk.
    behind_.reset();
    targetFd_ = openat(folder_, target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (targetFd_ < 0) {
        Fail(errno);
    }
}

void PosixOutput::OpenForKey(bool replace) {
    forKey_ = true;
    if (const auto fd = OwnDescriptorNamed(path_)) {
        UseDescriptor(*fd);
        return;
    }
    // Made, replaced and removed in the folder as first found, whatever
    // becomes of the path.
    folder_ = open(FolderOf(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        FailTo("create", errno);
    }
    target_ = BaseOf(path_);
    mode_ = kKeyMode;
    if (!replace) {
        CreateForKey();
        return;
    }
    struct stat existing {};
    if (fstatat(folder_, target_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(existing.st_mode)) {
        RefuseToReplaceOtherThanAFile(shown_);
    }
    if (const int error = pending_.Create(folder_, kKeyMode); error != 0) {
        FailTo("create a file beside", error);
    }
    fd_ = pending_.descriptor();
    replaces_ = true;
}

void PosixOutput::CreateForKey() {
    int error = 0;
    {
        // Made and marked for removal as one step.
        const SignalsDeferred deferred;
        fd_ = openat(folder_, target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kKeyMode);
        error = errno;
        if (fd_ >= 0) {
            removedOnSignal_.Arm(folder_, target_);
        }
    }
    if (fd_ < 0 && error == EEXIST) {
        RefuseAnExistingFile(shown_);
    }
    if (fd_ < 0) {
        FailTo("create", error);
    }
    ownsFd_ = true;
    created_ = true;
}

void PosixOutput::Discard() noexcept {
    if (ownsFd_ && fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    ownsFd_ = false;
    if (created_) {
        unlinkat(folder_, target_.c_str(), 0);
        created_ = false;
    }
    removedOnSignal_.Disarm();
    pending_.Discard();
    for (int* fd : {&original_, &targetFd_, &folder_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void PosixOutput::Fail(int error, const std::string& note) const {
    throw IoError("cannot write " + shown_ + ": " + std::strerror(error) + note);
}

void PosixOutput::FailTo(const char* doing, int error) const {
    throw IoError(std::string("cannot ") + doing + " " + shown_ + ": " + std::strerror(error));
}

void PosixOutput::Write(const std::uint8_t* data, std::size_t n) {
    if (behind_) {
        behind_->Before(fd_, written_, n);
    }
    while (n > 0) {
        const ssize_t w = write(fd_, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0) {
            Fail(errno);
        }
        data += w;
        n -= static_cast<std::size_t>(w);
        written_ += static_cast<std::uint64_t>(w);
    }
    if (behind_) {
        behind_->After(fd_, written_);
    }
}

void PosixOutput::CopyIntoTarget() {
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

void PosixOutput::Commit() {
    if (!named_) {
        return;
    }
    if (!replaces_) {
        // A new key file gets its mode whatever the umask took away, and is
        // whole on disk before the run says it is done.
        if (created_ && (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0)) {
            Fail(errno);
        }
        const int fd = fd_;
        fd_ = -1;
        ownsFd_ = false;
        if (close(fd) != 0) {
            Fail(errno);
        }
        created_ = false;
        removedOnSignal_.Disarm();
        return;
    }
    if (behind_) {
        // First: cutting the file to its size takes away what writing does.
        behind_->Finish(fd_, written_);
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
    // bits. Where the file system refuses, the file stays the user's alone;
    // a key file must be exactly that.
    if (fchmod(fd_, mode_) != 0 && forKey_) {
        Fail(errno);
    }
    if (fsync(fd_) != 0) {
        Fail(errno);
    }
    fd_ = -1;
    if (const int error = pending_.Place(target_); error != 0) {
        if (forKey_) {
            FailTo("replace", error);
        }
        Fail(error);
    }
    Discard();
}

} // namespace

std::unique_ptr<OutputFile::System> OpenStandardOutput(const InputFile* input) {
    if (input != nullptr) {
        RefuseToWriteInto(IdentityOf(STDOUT_FILENO), *input);
        WidenPipe(STDOUT_FILENO);
    }
    return std::make_unique<PosixOutput>();
}

std::unique_ptr<OutputFile::System> OpenOutputFile(const std::string& path, InputFile& input) {
    auto output = std::make_unique<PosixOutput>(path);
    output->Open(input);
    return output;
}

std::unique_ptr<OutputFile::System> OpenKeyOutput(const std::string& path, bool replace) {
    auto output = std::make_unique<PosixOutput>(path);
    output->OpenForKey(replace);
    return output;
}

} // namespace velmorantix::cli
