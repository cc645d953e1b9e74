// Writing a file that is made durable only once it is whole (fsync, then
// put in place): its blocks are reserved ahead of the writes, so that a
// write finds them allocated, and what has been written is sent to the disk
// as it goes, so that the fsync at the end waits for the last piece only.
// Both are hints: where the file system takes neither, the file is written
// as any other. Neither changes what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorantix::cli {

class WriteBehind {
public:
    // Before n more bytes are written at the file's end, `written`.
    void Before(int fd, std::uint64_t written, std::size_t n) noexcept;
    // Once they are written: starts the writing out of what has not been.
    void After(int fd, std::uint64_t written) noexcept;
    // Before the fsync: lets go of the blocks reserved past the end.
    void Finish(int fd, std::uint64_t written) const noexcept;

private:
    std::uint64_t reserved_ = 0;
    std::uint64_t sent_ = 0;
    bool reserving_ = true;
    bool sending_ = true;
};

} // namespace velmorantix::cli
