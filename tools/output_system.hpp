// The system's side of an OutputFile, which each system gives
// (tools/output_file_posix.cpp, tools/windows/output_file.cpp), and the
// checks both make (tools/output_file.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/file_identity.hpp"
#include "tools/input_file.hpp"
#include "tools/output_file.hpp"

namespace velmorantix::cli {

// The file written; what it holds when it goes without Commit is
// discarded (a file that would have replaced another is removed).
class OutputFile::System {
public:
    System() = default;
    virtual ~System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    virtual bool IsTerminal() const = 0;
    virtual bool ReplacesAFile() const = 0;
    virtual void Write(const std::uint8_t* data, std::size_t n) = 0;
    virtual void Commit() = 0;
};

// Each system's. Standard output, which was open at the start: for data,
// with the input it may not be (RefuseToWriteInto), or for a key
// (input null).
std::unique_ptr<OutputFile::System> OpenStandardOutput(const InputFile* input);
// A named output of data, with the input, which it may not be while that is
// read (RefuseToWriteInto) and which it may replace once read.
std::unique_ptr<OutputFile::System> OpenOutputFile(const std::string& path, InputFile& input);
std::unique_ptr<OutputFile::System> OpenKeyOutput(const std::string& path, bool replace);

// Both systems'. An output written as it goes (what identity names, where
// it is a regular file) is neither the key file nor the input while it
// has more to read.
void RefuseToWriteInto(const std::optional<FileIdentity>& output, const InputFile& input);
void RefuseTheKeyFile(const std::optional<FileIdentity>& output);
// For a key (KeyOutput).
[[noreturn]] void RefuseTheTerminal();
[[noreturn]] void RefuseAnExistingFile(const std::string& shown);
[[noreturn]] void RefuseToReplaceOtherThanAFile(const std::string& shown);

} // namespace velmorantix::cli
