// The command line: one command and its options.
#pragma once

#include <optional>
#include <string>

namespace velmorantix::cli {

enum class Command { None, Encrypt, Decrypt, Base64, Info, Keygen };
enum class Progress { Auto, On, Off };

struct Options {
    Command command = Command::None;
    bool help = false;
    bool version = false;

    std::optional<std::string> plugin; // --plugin PATH
    std::string input = "-";           // FILE or "-" for standard input
    std::optional<std::string> output; // -o FILE, "-" for standard output

    // At most one key source; the parser refuses a second.
    std::optional<std::string> keyFile; // --key-file FILE
    std::optional<int> keyFd;           // --key-fd N
    std::optional<std::string> keyEnv;  // --key-env VAR
    std::optional<std::string> keyHex;  // --key-hex HEX

    bool base64 = false;             // encrypt/decrypt: -a, --base64
    bool decode = false;             // base64: -d, --decode
    bool keepPadding = false;        // decrypt: --keep-padding
    bool emptyKey = false;           // encrypt, decrypt: --empty-key
    bool lenient = false;            // decrypt --base64, base64 -d: --lenient
    std::optional<int> wrap;         // -w N: Base64 line length, 0 for one line
    std::optional<unsigned> threads; // encrypt, decrypt: --threads N
    Progress progress = Progress::Auto;
    bool single = false; // keygen: --single, an 8-byte key
    bool force = false;  // keygen: --force, replace an existing file
    bool lines = false;  // encrypt, decrypt, base64: --lines, one message a line
};

// Parses argv; throws a usage error (exit 2) for anything it does not
// understand.
Options ParseOptions(int argc, char** argv);

} // namespace velmorantix::cli
