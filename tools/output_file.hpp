// The output: standard output, or a named file.
//
// A regular file (new, or existing, or reached through symbolic links)
// appears only when the run succeeds: the data goes to an unnamed temporary
// file in the target's folder (a named one where the file system has no
// unnamed ones, removed on failure and on SIGINT, SIGTERM, SIGHUP and
// SIGPIPE), which Commit puts in place of the target. An existing file keeps
// its mode, and its owner where the user may set it; a file the user may
// not write is refused; a symbolic link stays and its target is replaced.
// Anything else (a device, a FIFO, a terminal, /dev/fd/N) is opened and
// written directly, as the shell's ">" would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "signal_cleanup.hpp"

namespace velmorantix::cli {

class OutputFile {
public:
    // Nothing or "-" is standard output.
    explicit OutputFile(const std::optional<std::string>& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsTerminal() const;
    bool IsStandardOutput() const { return !name_; }
    // Whether the output appears only at Commit (a regular file), rather
    // than as it is written.
    bool ReplacesAFile() const { return replaces_; }

    void Write(const void* data, std::size_t n);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Flushes and, for a regular file, puts it in place.
    void Commit();

private:
    void OpenDirectly(const std::string& path, bool truncate);
    void OpenTemporary(const std::string& target, std::optional<mode_t> mode, uid_t uid, gid_t gid);
    [[noreturn]] void Fail(int error) const;

    std::optional<std::string> name_; // as the user gave it
    std::string target_;              // the regular file to replace
    std::string temporary_;           // a named temporary file, if any
    int fd_ = -1;
    bool replaces_ = false; // a regular file that Commit puts in place
    bool unnamed_ = false;  // the temporary has no name until Commit
    bool committed_ = false;
    SignalCleanup cleanup_;
};

} // namespace velmorantix::cli
