#include "tools/write_behind_posix.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace velmorantix::cli {

namespace {

// Reserved at most this far ahead of the writes: a few calls a gigabyte,
// and never more than this left over past the end.
constexpr std::uint64_t kReserveStep = std::uint64_t{64} << 20;
// Sent to the disk in pieces of at least this: large enough for the device,
// small enough that writing out keeps pace with the writes.
constexpr std::uint64_t kSendStep = std::uint64_t{8} << 20;

} // namespace

void WriteBehind::Before(int fd, std::uint64_t written, std::size_t n) noexcept {
    const std::uint64_t end = written + n;
    if (!reserving_ || end <= reserved_) {
        return;
    }
    // Ahead as far as the file is long already, up to a step: a short
    // output reserves no more than it writes.
    const std::uint64_t from = std::max(reserved_, written);
    const std::uint64_t to = end + std::min(written, kReserveStep);
    // The size stays as written, so a run that ends early leaves no room
    // counted as data.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(to - from)) != 0) {
        // Not taken (a file system without it, or short of space: the
        // writes will say so themselves).
        reserving_ = false;
        return;
    }
    reserved_ = to;
}

void WriteBehind::After(int fd, std::uint64_t written) noexcept {
    if (!sending_ || written - sent_ < kSendStep) {
        return;
    }
    if (sync_file_range(fd, static_cast<off_t>(sent_), static_cast<off_t>(written - sent_),
                        SYNC_FILE_RANGE_WRITE) != 0) {
        sending_ = false;
        return;
    }
    sent_ = written;
}

void WriteBehind::Finish(int fd, std::uint64_t written) const noexcept {
    if (reserved_ > written) {
        // Cutting to the size it has gives the blocks past it back; where
        // that fails they stay reserved, the data whole.
        (void)ftruncate(fd, static_cast<off_t>(written));
    }
}

} // namespace velmorantix::cli
