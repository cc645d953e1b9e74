// The input: a named file or standard input, read in whole chunks from
// where it stands (standard input may have been partly read already, by a
// shell's "read" or a "head -c" before the tool), never seeking it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/file_identity.hpp"

namespace velmorantix::cli {

// Each system's own: tools/input_file_posix.cpp, tools/windows/input_file.cpp.
class InputFile {
public:
    // "-" is standard input. Throws an I/O error if the file cannot be opened.
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads until n bytes or the end; returns how many. Throws on errors.
    std::size_t ReadFull(std::uint8_t* buffer, std::size_t n);

    // For a regular file: reads like ReadFull, but from `from` bytes past
    // where the input started, leaving the place ReadFull reads from as it
    // is; so the input can be looked at before it is read. False for
    // anything else (a pipe, a terminal), which can be read only once.
    bool CanReadAhead() const { return size_.has_value(); }
    std::size_t ReadFullAt(std::uint64_t from, std::uint8_t* buffer, std::size_t n);

    // For a regular file: ReadFull goes on `from` bytes past where the input
    // started, as if they had been read (so what reads the descriptor after
    // the tool, a shell's next command, finds them read).
    void ReadOnFrom(std::uint64_t from);

    // For a regular file that the system can map: the bytes from where the
    // input started, mapped read-only (size() of them) until the file goes;
    // null otherwise. Read ahead like ReadFullAt, without a copy. Where the
    // file is cut short while it is read (which gives SIGBUS), the tool
    // says so before it ends by the signal. Windows maps no input.
    const std::uint8_t* Mapped();
    // Lets the system drop the mapped bytes [from, from + n) from the
    // process's memory (the file's pages stay cached): read again, they
    // are the file's as before. So a mapping read through once holds no
    // more of the file than the pieces being read.
    void ReleaseMapped(std::uint64_t from, std::size_t n) noexcept;

    // For a regular file, what is left to read from where the input started.
    std::optional<std::uint64_t> size() const { return size_; }
    const std::string& name() const { return name_; }

    // Which file it is, for a regular file: an output that is this file
    // would read itself back.
    const std::optional<FileIdentity>& identity() const { return identity_; }
    // For a regular file: whether it has bytes past where ReadFull stands,
    // as it is now (none once the shell's ">" has emptied it); true also
    // where the system cannot tell.
    bool HasMoreToRead() const;

    // Closes a named file once it is read, before an output is moved over
    // it: Windows replaces no file that is open, even one opened with
    // FILE_SHARE_DELETE. Nothing can be read after.
    void Close() noexcept;

private:
    // The descriptor or handle, and what the system keeps with it.
    struct System;

    // Both systems' (tools/input_file.cpp). The name messages give the
    // input: "standard input" for "-", which is refused if it was closed
    // when the tool started.
    static std::string NameOf(const std::string& name);
    // For a regular file: where the input starts and what is left of it,
    // from the file's offset (at, negative if unknown) and its size.
    void StartAt(std::int64_t at, std::uint64_t whole) noexcept;

    std::string name_;
    std::uint64_t start_ = 0; // the file's offset when the tool began
    std::optional<std::uint64_t> size_;
    std::optional<FileIdentity> identity_;
    std::unique_ptr<System> system_;
};

} // namespace velmorantix::cli
