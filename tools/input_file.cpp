#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_error.hpp"
#include "standard_streams.hpp"

namespace velmorantix::cli {

InputFile::InputFile(const std::string& name) : name_(name == "-" ? "standard input" : name) {
    if (name == "-") {
        if (WasClosedAtStart(STDIN_FILENO)) {
            throw IoError("cannot read standard input: it is closed");
        }
        fd_ = STDIN_FILENO;
    } else {
        fd_ = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw IoError("cannot open " + name + ": " + std::strerror(errno));
        }
        owned_ = true;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            if (owned_) {
                close(fd_);
            }
            throw IoError("cannot read " + name_ + ": it is a directory");
        }
        if (S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
        }
    }
}

InputFile::~InputFile() {
    if (owned_) {
        close(fd_);
    }
}

bool InputFile::Rewind() {
    return size_.has_value() && lseek(fd_, 0, SEEK_SET) == 0;
}

std::size_t InputFile::ReadFull(std::uint8_t* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd_, buffer + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            throw IoError("cannot read " + name_ + ": " + std::strerror(errno));
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

} // namespace velmorantix::cli
