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

// The message with control characters (from file names, say) shown as \xNN,
// so that nothing the user passed in can drive the terminal.
inline std::string Printable(const std::string& message) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : message) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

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
