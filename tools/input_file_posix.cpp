/*
 * Reads the input through one descriptor, which the constructor opens or takes from standard input
 * and examines with fstat. For a regular file, start_ and size_ fix where the input began, and
 * every offset a caller passes counts from there. ReadFull moves the descriptor's own offset,
 * while ReadFullAt and the mapping leave it alone, so looking ahead does not disturb reading in
 * order. The mapping is made at the first call that asks for it and lasts until the object is
 * destroyed.
 */
#include "tools/input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tools/cli_error.hpp"
#include "tools/file_identity_posix.hpp"
#include "tools/signal_cleanup.hpp"

namespace velmorantix::cli {

struct InputFile::System {
    System() = default;
    ~System() {
        // The watch was given the mapping's address range, so it goes before that range is
        // unmapped.
        watch.reset();
        if (mapping != nullptr) {
            munmap(mapping, mappingLength);
        }
        if (owned) {
            close(fd);
        }
    }
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    int fd = -1;
    // Stays false for standard input, which is therefore never closed here.
    bool owned = false;
    void* mapping = nullptr;
    std::size_t mappingLength = 0;
    bool mapTried = false;
    std::unique_ptr<MappedInputWatch> watch;
};

namespace {

// Reads until n bytes or the end, through readSome(bytes so far), which
// reads the next piece into the rest of the caller's buffer.
template <typename ReadSome>
std::size_t FillFrom(const std::string& name, std::size_t n, ReadSome readSome) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = readSome(got);
        // A signal that came before any byte was read is no error. Short reads, usual on pipes,
        // also go round again, so a result below n means the end was reached.
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            throw IoError("cannot read " + Shown(name) + ": " + std::strerror(errno));
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

} // namespace

InputFile::InputFile(const std::string& name)
    : name_(NameOf(name)), system_(std::make_unique<System>()) {
    System& s = *system_;
    if (name == "-") {
        s.fd = STDIN_FILENO;
    } else {
        s.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (s.fd < 0) {
            throw IoError("cannot open " + Shown(name) + ": " + std::strerror(errno));
        }
        // Set before the checks below: if they throw, destroying system_ closes the descriptor.
        s.owned = true;
    }
    struct stat info {};
    if (fstat(s.fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            throw IoError("cannot read " + Shown(name_) + ": it is a directory");
        }
        if (S_ISREG(info.st_mode)) {
            StartAt(lseek(s.fd, 0, SEEK_CUR), static_cast<std::uint64_t>(info.st_size));
            identity_ = IdentityOf(info);
        }
    }
}

InputFile::~InputFile() = default;

// POSIX's output never asks for this (a rename replaces a file that is
// open), but it closes the file all the same.
void InputFile::Close() noexcept {
    System& s = *system_;
    if (s.owned) {
        close(s.fd);
        // Keeps the destructor from closing the same number again, which another file might have
        // by then.
        s.owned = false;
    }
    s.fd = -1;
}

const std::uint8_t* InputFile::Mapped() {
    System& s = *system_;
    // Where the file is larger than the address space (a 32-bit build),
    // it is read instead.
    if (!s.mapTried && size_ && *size_ > 0 && start_ <= SIZE_MAX && *size_ <= SIZE_MAX - start_) {
        s.mapTried = true;
        // The mapping begins at the file's first byte, since mmap takes only page-aligned offsets
        // and start_ can be any number. With start_ 100 and 900 bytes left, 1000 are mapped and
        // the pointer returned is 100 bytes in.
        const auto length = static_cast<std::size_t>(start_ + *size_);
        void* at = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, s.fd, 0);
        if (at != MAP_FAILED) {
            // Stored before the watch is made, so that the destructor unmaps it even if making the
            // watch throws.
            s.mapping = at;
            s.mappingLength = length;
            s.watch = std::make_unique<MappedInputWatch>(
                at, length, "velmorantix: " + Shown(name_) + ": input shrank while being read\n");
        }
    }
    return s.mapping == nullptr ? nullptr : static_cast<const std::uint8_t*>(s.mapping) + start_;
}

void InputFile::ReadOnFrom(std::uint64_t from) {
    if (size_ && lseek(system_->fd, static_cast<off_t>(start_ + from), SEEK_SET) < 0) {
        throw IoError("cannot read " + Shown(name_) + ": " + std::strerror(errno));
    }
}

void InputFile::ReleaseMapped(std::uint64_t from, std::size_t n) noexcept {
    System& s = *system_;
    if (s.mapping == nullptr || n == 0) {
        return;
    }
    // Whole pages only: the ones at either end may hold bytes still read.
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down. With 4096-byte pages and start_ 0, from 100 and n
    // 10000 release only bytes 4096 to 8191; a piece that covers no whole page gives begin >= end
    // and releases nothing.
    const std::uint64_t begin = (start_ + from + page - 1) / page * page;
    const std::uint64_t end = (start_ + from + n) / page * page;
    if (begin < end) {
        madvise(static_cast<std::uint8_t*>(s.mapping) + begin,
                static_cast<std::size_t>(end - begin), MADV_DONTNEED);
    }
}

std::size_t InputFile::ReadFull(std::uint8_t* buffer, std::size_t n) {
    const int fd = system_->fd;
    return FillFrom(name_, n, [&](std::size_t got) { return read(fd, buffer + got, n - got); });
}

std::size_t InputFile::ReadFullAt(std::uint64_t from, std::uint8_t* buffer, std::size_t n) {
    const int fd = system_->fd;
    return FillFrom(name_, n, [&](std::size_t got) {
        return pread(fd, buffer + got, n - got, static_cast<off_t>(start_ + from + got));
    });
}

bool InputFile::HasMoreToRead() const {
    struct stat info {};
    const off_t at = lseek(system_->fd, 0, SEEK_CUR);
    // Compares with the size as it is now, not size_, so a file emptied since the start gives
    // false.
    return fstat(system_->fd, &info) != 0 || at < 0 || at < info.st_size;
}

} // namespace velmorantix::cli
