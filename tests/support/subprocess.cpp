/*
 * Runs a child program with its standard streams tied to files in a throwaway folder, and reads
 * the output files back once the child has ended. With files instead of pipes, the child never
 * blocks on a full pipe while the parent sits waiting for it. The folder lives as long as the
 * call, so the result carries copies of the output.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmorantix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmorantix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

ProgramResult RunProgram(const ProgramRun& run) {
    TempDir io;
    const std::string in = run.stdinFile ? *run.stdinFile : io / "stdin";
    if (!run.stdinFile) {
        WriteFile(in, run.stdinText);
    }
    const std::string out = io / "stdout";
    const std::string err = io / "stderr";

    // The pointers borrow from run.args, which outlives the fork and the exec.
    std::vector<char*> argv;
    for (const std::string& a : run.args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Opened before the chdir below, so a relative stdinFile is resolved against this
        // process's folder, but a relative args[0] against run.cwd.
        const int fdIn = open(in.c_str(), O_RDONLY);
        const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fdErr, 2) < 0) {
            // _exit skips the atexit handlers and stdio buffers copied from the test process.
            _exit(126);
        }
        // A session of its own, without a controlling terminal: a program
        // that would ask on the terminal finds none, as in CI.
        setsid();
        for (const auto& [name, value] : run.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        // Runs after the additions, so a name in both lists ends up unset.
        for (const std::string& name : run.unsetEnv) {
            unsetenv(name.c_str());
        }
        if (run.cwd && chdir(run.cwd->c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    ProgramResult result;
    // A child killed by SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    result.peakRssKiB = usage.ru_maxrss;
    return result;
}

} // namespace velmorantix::testing
