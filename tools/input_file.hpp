// The input: a named file or standard input, read in whole chunks from
// where it stands (standard input may have been partly read already, by a
// shell's "read" or a "head -c" before the tool), never seeking it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#if defined(_WIN32)
#include <mutex>
#endif

namespace velmorantix::cli {

#if !defined(_WIN32)
class MappedInputWatch;
#endif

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
#if defined(_WIN32)
    // A Win32 HANDLE.
    void* handle() const {
        return handle_;
    }
#else
    int descriptor() const {
        return fd_;
    }
#endif

private:
    std::string name_;
#if defined(_WIN32)
    void* handle_ = nullptr;
    // A read at an offset moves the handle's one file pointer, so such
    // reads (from the workers) and the moves of ReadOnFrom take turns.
    std::mutex pointer_;
#else
    int fd_ = -1;
    std::unique_ptr<MappedInputWatch> watch_;
#endif
    bool owned_ = false;
    std::uint64_t start_ = 0; // the file's offset when the tool began
    std::optional<std::uint64_t> size_;
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    bool mapTried_ = false;
};

} // namespace velmorantix::cli
