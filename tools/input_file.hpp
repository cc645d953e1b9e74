// The input: a named file or standard input, read in whole chunks from
// where it stands (standard input may have been partly read already, by a
// shell's "read" or a "head -c" before the tool), never seeking it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmorantix::cli {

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
#else
    int fd_ = -1;
#endif
    bool owned_ = false;
    std::uint64_t start_ = 0; // the file's offset when the tool began
    std::optional<std::uint64_t> size_;
};

} // namespace velmorantix::cli
