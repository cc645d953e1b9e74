#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli_error.hpp"

namespace velmorantix::cli {

OutputFile::OutputFile(const std::optional<std::string>& path) {
    if (!path || *path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = *path;
    struct stat info {};
    if (stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw IoError("cannot write " + *path + ": it is a directory");
    }
    const auto slash = path->rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path->substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? *path : path->substr(slash + 1);
    std::string pattern = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw IoError("cannot write " + *path + ": " + std::strerror(errno));
    }
    temporary_ = name.data();
    // mkostemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (target_ && !committed_) {
        close(fd_);
        unlink(temporary_.c_str());
    }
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
            throw IoError("cannot write " + (target_ ? *target_ : std::string("standard output")) +
                          ": " + std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void OutputFile::Commit() {
    if (!target_) {
        return;
    }
    if (fsync(fd_) != 0 || close(fd_) != 0) {
        const int error = errno;
        committed_ = true; // the descriptor is gone either way
        unlink(temporary_.c_str());
        throw IoError("cannot write " + *target_ + ": " + std::strerror(error));
    }
    committed_ = true;
    if (rename(temporary_.c_str(), target_->c_str()) != 0) {
        const int error = errno;
        unlink(temporary_.c_str());
        throw IoError("cannot write " + *target_ + ": " + std::strerror(error));
    }
}

} // namespace velmorantix::cli
