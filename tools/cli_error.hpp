// The tool's errors and exit codes.
#pragma once

#include <stdexcept>
#include <string>

namespace velmorantix::cli {

// 0 success; 1 the data cannot be processed (for example ciphertext that is
// not whole blocks); 2 usage, key, input/output or module-loading errors.
inline constexpr int kExitOk = 0;
inline constexpr int kExitData = 1;
inline constexpr int kExitUsage = 2;

class CliError : public std::runtime_error {
public:
    CliError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

inline CliError UsageError(const std::string& message) {
    return {kExitUsage, message};
}
inline CliError IoError(const std::string& message) {
    return {kExitUsage, message};
}
inline CliError DataError(const std::string& message) {
    return {kExitData, message};
}

} // namespace velmorantix::cli
