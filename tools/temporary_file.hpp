// The tool's temporary files (POSIX): one that takes a name in its folder
// only once it is whole, and one that never has a name.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/signal_cleanup.hpp"

namespace velmorantix::cli {

// A new file in a folder that takes a name there only once it is whole, by
// a rename, which replaces what had the name in one step. Until then it is
// unnamed (O_TMPFILE); where the file system has no unnamed files, or there
// is no /proc to name one through (a chroot, a minimal container), it has a
// hard-to-guess name of its own, removed on failure, on destruction and by
// any signal that ends the tool. The errors are errno values, for the
// caller's own message.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Made readable and writable in folder (a descriptor that outlives
    // this), with mode as the umask leaves it. 0 or an errno value.
    int Create(int folder, mode_t mode);
    int descriptor() const { return fd_; }

    // Closes the file and gives it the name in the folder, in place of
    // whatever had it. 0 or an errno value; on failure the file is gone.
    int Place(const std::string& name);

    // Closes and removes the file, unless placed.
    void Discard() noexcept;

private:
    int NameIt();

    int folder_ = -1;
    int fd_ = -1;
    std::string name_; // its own name in folder_, while it has one
    bool unnamed_ = false;
    SignalCleanup cleanup_;
};

// An unnamed file, readable and writable, for data that has no place of its
// own until it is copied somewhere: in $TMPDIR, else /tmp (named for a
// moment and removed at once where the file system has no unnamed files).
// -1 with errno on failure.
int OpenScratchFile();

} // namespace velmorantix::cli
