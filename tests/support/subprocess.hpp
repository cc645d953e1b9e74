// Runs a program as a user would from a shell, with standard input from a
// string or a file, and collects its exit code, output and peak memory.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmorantix::testing {

struct ProgramRun {
    explicit ProgramRun(std::vector<std::string> arguments, std::string input = {})
        : args(std::move(arguments)), stdinText(std::move(input)) {}

    std::vector<std::string> args; // args[0] is the program's path
    std::string stdinText;
    std::optional<std::string> stdinFile;                 // instead of stdinText
    std::vector<std::pair<std::string, std::string>> env; // added to the environment
    std::vector<std::string> unsetEnv;
    std::optional<std::string> cwd; // the working folder, else this process's
};

struct ProgramResult {
    int exitCode = -1; // 128 + signal when killed by one
    std::string out;
    std::string err;
    long peakRssKiB = 0;
};

ProgramResult RunProgram(const ProgramRun& run);

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> Entries() const; // names of what is inside

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace velmorantix::testing
