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

namespace detail {

// The text with control characters as \xNN; LF kept where keepLineBreaks.
inline std::string EscapeControls(const std::string& text, bool keepLineBreaks) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 || u == 0x7F) && !(keepLineBreaks && c == '\n')) {
            out += "\\x";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace detail

// A name from the command line, the environment or the file system as a
// message shows it: every control character, line breaks too, as \xNN, so
// that nothing a user passed in can drive the terminal or fake a line.
inline std::string Shown(const std::string& name) {
    return detail::EscapeControls(name, false);
}

// A whole message as printed: control characters as \xNN, except the line
// breaks the message puts between its own lines (names in it are Shown, so
// theirs are escaped already).
inline std::string Printable(const std::string& message) {
    return detail::EscapeControls(message, true);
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
