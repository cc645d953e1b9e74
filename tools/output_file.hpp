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
// with the target's attributes. A file marked read-only is refused, as
// one the user may not write. Devices (NUL, CON, COM1, \\.\...) are opened
// and written directly; POSIX descriptor names (/dev/fd/N) are refused.
// The key file is refused here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>

#include "tools/temporary_file.hpp"
#endif
#include "tools/input_file.hpp"

namespace velmorantix::cli {

class OutputFile {
public:
    // Nothing or "-" is standard output.
    OutputFile(const std::optional<std::string>& path, const InputFile& input);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsTerminal() const;
    // Whether the output appears only at Commit (a regular file), rather
    // than as it is written.
    bool ReplacesAFile() const { return replaces_; }

    void Write(const void* data, std::size_t n);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Flushes and, for a regular file, puts it in place.
    void Commit();

private:
#if defined(_WIN32)
    void Open(const std::string& path, const InputFile& input);
    void OpenDirectly(const std::wstring& path, const InputFile& input);
    void OpenTemporary(const std::wstring& target);
    void RefuseToWriteInto(const InputFile& input) const;
    void Discard() noexcept;
    [[noreturn]] void Fail(unsigned long error) const;

    std::optional<std::string> name_; // as the user gave it
    void* handle_ = nullptr;          // a Win32 HANDLE
    bool ownsHandle_ = false;
    std::wstring target_;          // the file to replace
    std::wstring temporary_;       // the file beside it that replaces it
    unsigned long attributes_ = 0; // the target's, for the file that replaces it
    bool marked_ = false;          // the temporary is marked for deletion
    bool replaces_ = false;
    bool committed_ = false;
#else
    void Open(const std::string& path, const InputFile& input);
    void OpenDescriptor(int number, bool ours, const std::string& path, const InputFile& input);
    void OpenDirectly(const std::string& path, const InputFile& input);
    void OpenTemporary(const std::string& target, bool exists);
    void OpenOriginal(struct stat& existing);
    void OpenToCopyInto();
    void CopyIntoTarget();
    void RefuseTheKeyFile(const struct stat& info) const;
    void RefuseToWriteInto(const InputFile& input) const;
    void Discard() noexcept;
    [[noreturn]] void Fail(int error, const std::string& note = {}) const;

    std::optional<std::string> name_; // as the user gave it
    int folder_ = -1;                 // the target's folder
    std::string target_;              // the regular file to replace, in folder_
    int fd_ = -1;                     // where Write writes
    bool ownsFd_ = false;             // fd_ was opened here (not standard output, nor pending_'s)
    PendingFile pending_;             // the file that takes target_'s place at Commit
    int original_ = -1;               // the existing target, for its extended attributes
    int targetFd_ = -1;               // the existing target, when Commit copies into it
    mode_t mode_ = 0;                 // the mode Commit gives a replacing file
    bool replaces_ = false;           // a regular file that Commit puts in place
#endif
};

#if !defined(_WIN32)
// The number of this process's own descriptor that a path names
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), if it names one.
std::optional<int> OwnDescriptorNamed(const std::string& path);
#endif

} // namespace velmorantix::cli
