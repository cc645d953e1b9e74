// The output: standard output, or a file that appears only when the run
// succeeds. Data goes to a temporary file beside the target, which Commit
// renames into place; without Commit it is removed, so a failed run leaves
// no partial file behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmorantix::cli {

class OutputFile {
public:
    // Nothing or "-" is standard output.
    explicit OutputFile(const std::optional<std::string>& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsTerminal() const;
    bool IsStandardOutput() const { return !target_; }

    void Write(const void* data, std::size_t n);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Flushes and, for a file, moves it into place.
    void Commit();

private:
    std::optional<std::string> target_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace velmorantix::cli
