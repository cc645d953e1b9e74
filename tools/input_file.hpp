// The input: a named file or standard input, read in whole chunks.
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

    // Back to the start of a regular file, to read it again; false for
    // anything else (a pipe, a terminal).
    bool Rewind();

    // The size of a regular file, when known in advance.
    std::optional<std::uint64_t> size() const { return size_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return fd_; }

private:
    std::string name_;
    int fd_ = -1;
    bool owned_ = false;
    std::optional<std::uint64_t> size_;
};

} // namespace velmorantix::cli
