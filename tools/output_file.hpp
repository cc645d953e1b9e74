// The output: standard output, or a named file.
//
// A regular file (new, or existing, or reached through symbolic links)
// appears only when the run succeeds: the data goes to a PendingFile in the
// target's folder, which Commit puts in place of the target. An existing
// file keeps its owner, group and mode, set-id bits included, and its
// extended attributes, its access list among them (so the group bits, an
// access list's mask, never widen); a file the user may not write is
// refused; a symbolic link stays and its target is replaced. Where the new
// file cannot be given what the old one has (another user's file the user
// may write, or an attribute the user may not set), or the folder takes no
// new file (the user may write the file but not the folder), Commit instead
// copies the finished output into the existing file, which so keeps it all;
// the output waits in the folder or, where the folder is not writable, in
// an unnamed file in $TMPDIR or /tmp. /dev/stdout, /dev/fd/N and the like
// are the descriptor itself, and anything else that is not a regular file
// (a device, a FIFO, a terminal) is opened and written directly, as the
// shell's ">" would. Output written as it goes may not be the input file:
// that would read back its own output. No output may be the key file
// (KeyFileRead), which it would overwrite.
//
// On Windows the temporary file beside the target is marked for deletion
// from the start, so that the system removes it however the tool ends
// (an error, Ctrl-C, the console closing, the process killed); Commit
// unmarks it and moves it over the target (MoveFileExW, write-through),
// with the target's attributes. Windows replaces no file that is open, so
// where the target is the input, Commit closes the input first (the output
// may be the input, as on POSIX), and a target another program holds open
// is named as such. A file marked read-only is refused, as one the user
// may not write. Devices (NUL, CON, COM1, \\.\...) are opened
// and written directly; POSIX descriptor names (/dev/fd/N) are refused.
// The key file is refused here too.
//
// Each system's side is its own (tools/output_file_posix.cpp,
// tools/windows/output_file.cpp), behind OutputFile::System
// (tools/output_system.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/input_file.hpp"

namespace velmorantix::cli {

// How keygen writes a key: a file of the user's alone from the start (mode
// 0600 whatever the umask; on Windows an access list of the user's own
// account alone), whole or not at all, and new: an existing file stays
// unless `replace`, and then only a regular file is replaced, with nothing
// of the old one kept, never through a symbolic link. Standard output, and
// a descriptor by its /dev name (POSIX) or a device (Windows: NUL, COM1),
// are written as they are, but never a terminal (a console), where the key
// would stay on the screen.
struct KeyOutput {
    bool replace = false;
};

class OutputFile {
public:
    // Nothing or "-" is standard output. The input is read to its end
    // before Commit, which on Windows closes it where it is the target.
    OutputFile(const std::optional<std::string>& path, InputFile& input);
    OutputFile(const std::optional<std::string>& path, KeyOutput key);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsTerminal() const;
    // Whether the output appears only at Commit (a regular file), rather
    // than as it is written.
    bool ReplacesAFile() const;

    void Write(const void* data, std::size_t n);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Flushes and, for a regular file, puts it in place.
    void Commit();

    // The system's side, which each system derives its own from
    // (tools/output_system.hpp).
    class System;

private:
    std::unique_ptr<System> system_;
};

} // namespace velmorantix::cli
