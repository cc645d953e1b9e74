// The output: standard output, or a named file.
//
// A regular file (new, or existing, or reached through symbolic links)
// appears only when the run succeeds: the data goes to an unnamed temporary
// file in the target's folder (a named one where the file system has no
// unnamed ones, removed on failure and on any signal that ends the tool),
// which Commit puts in place of the target. An existing file keeps its
// owner, group and mode, set-id bits included; a file the user may not
// write is refused; a symbolic link stays and its target is replaced. Where
// the owner or group cannot be given to a new file (another user's file
// the user may write), Commit instead copies the finished output into the
// existing file, which so keeps them. /dev/stdout, /dev/fd/N and the like
// are the descriptor itself, and anything else that is not a regular file
// (a device, a FIFO, a terminal) is opened and written directly, as the
// shell's ">" would. Output written as it goes may not be the input file:
// that would read back its own output.
//
// On Windows the temporary file beside the target is marked for deletion
// from the start, so that the system removes it however the tool ends
// (an error, Ctrl-C, the console closing, the process killed); Commit
// unmarks it and moves it over the target (MoveFileExW, write-through),
// with the target's attributes. A file marked read-only is refused, as
// one the user may not write. Devices (NUL, CON, COM1, \\.\...) are opened
// and written directly; POSIX descriptor names (/dev/fd/N) are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>

#include "tools/signal_cleanup.hpp"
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
    void OpenTemporary(const std::string& target, const struct stat* existing);
    void OpenNamedTemporary();
    void NameTheTemporary();
    void CopyIntoTarget();
    void RefuseToWriteInto(const InputFile& input) const;
    void Discard() noexcept;
    [[noreturn]] void Fail(int error, const std::string& note = {}) const;

    std::optional<std::string> name_; // as the user gave it
    int folder_ = -1;                 // the target's folder
    std::string target_;              // the regular file to replace, in folder_
    std::string temporary_;           // a named temporary file in folder_, if any
    int fd_ = -1;
    int targetFd_ = -1;     // the existing target, when Commit copies into it
    mode_t mode_ = 0;       // the mode Commit gives a replacing file
    bool replaces_ = false; // a regular file that Commit puts in place
    bool unnamed_ = false;  // the temporary has no name until Commit
    bool committed_ = false;
    SignalCleanup cleanup_;
#endif
};

} // namespace velmorantix::cli
