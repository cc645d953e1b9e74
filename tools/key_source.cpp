#include "tools/key_source.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tools/cli_error.hpp"
#include "tools/console.hpp"
#include "tools/file_identity.hpp"
#include "tools/key_input.hpp"

namespace velmorantix::cli {

namespace {

// Whether the bytes past the longest key are only a line break (as echo
// ends a line, or a Windows editor), so that without it the key would do.
bool LongByALineBreak(const SecretBytes& key) {
    const auto bytes = key.view();
    const std::size_t n = key.size();
    if (key.overflowed() || n <= kMaxKeyLength || bytes[n - 1] != '\n') {
        return false;
    }
    return n == kMaxKeyLength + 1 || (n == kMaxKeyLength + 2 && bytes[n - 2] == '\r');
}

// Whether the key is a line of text: printable characters before its
// line break (LF or CR LF), as echo or an editor writes a typed key. A
// random key ends in 0x0a one time in 256; its other bytes are not text.
bool TypedLine(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.back() != '\n') {
        return false;
    }
    bytes = bytes.first(bytes.size() - 1);
    if (!bytes.empty() && bytes.back() == '\r') {
        bytes = bytes.first(bytes.size() - 1);
    }
    return std::all_of(bytes.begin(), bytes.end(),
                       [](std::uint8_t c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// A key file or descriptor holds raw bytes, where a line break is easily
// added by mistake (echo KEY > FILE).
void CheckLineBreak(const std::string& source, const SecretBytes& key) {
    if (LongByALineBreak(key)) {
        throw UsageError("the key from " + source + " is longer than " +
                         std::to_string(kMaxKeyLength) +
                         " bytes only by the line break at its end, which "
                         "would be part of the key; write the key without one (printf '%s' KEY "
                         "> FILE), or make a random key with velmorantix keygen -o FILE");
    }
    // A key too long is refused anyway, whatever its end.
    if (key.size() <= kMaxKeyLength && TypedLine(key.view())) {
        PutText(stderr, "velmorantix: warning: the key from " + source +
                            " ends in a line break, which is part of the key; if it is not "
                            "meant to be, write the key without one (printf '%s' KEY > FILE, "
                            "or echo -n)\n");
    }
}

// No output may be the file the key came from, which it would overwrite.
void RememberKeyFile(const std::optional<FileIdentity>& file, const std::string& shown) {
    if (file) {
        KeyFileRead() = KeyFile{*file, shown};
    }
}

void ReadKeyFile(const std::string& path, SecretBytes& key) {
    const std::string source = "key file " + Shown(path);
    RememberKeyFile(ReadKeyFileBytes(path, source, key), Shown(path));
    CheckLineBreak(source, key);
}

void ReadKeyDescriptor(int fd, SecretBytes& key) {
    const std::string source = "descriptor " + std::to_string(fd);
    RememberKeyFile(ReadKeyDescriptorBytes(fd, source, key), source);
    CheckLineBreak(source, key);
}

void ReadKeyEnv(const std::string& name, SecretBytes& key) {
    if (!ReadKeyEnvironmentBytes(name, key)) {
        // Not repeated: what was given may be the key itself, not a name.
        throw UsageError("--key-env names an environment variable that is not set (the name is "
                         "not shown, in case the key was given instead of its name)");
    }
}

// Gives -1 for anything that is no hex digit, so the result must be tested before two digits are
// combined.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void ReadKeyHex(const std::string& hex, SecretBytes& key) {
    PutText(stderr, "velmorantix: warning: a key given with --key-hex is visible to other users "
                    "of this machine; prefer --key-file or --key-env\n");
    if (hex.size() % 2 != 0) {
        throw UsageError("--key-hex needs an even number of hex digits");
    }
    // The even length checked above keeps i + 1 in range. "4f" gives 4 * 16 + 15 = 79; an empty
    // argument skips the loop and leaves an empty key for ReadKey to judge.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("--key-hex takes hex digits only (0-9, a-f)");
        }
        key.Push(static_cast<std::uint8_t>(high * 16 + low));
    }
}

// Asks on the terminal, whatever standard input is (the data may come on a
// pipe); on encrypt twice, and both must agree.
bool PromptForKey(bool confirm, SecretBytes& key) {
    const std::unique_ptr<KeyTerminal> terminal = OpenKeyTerminal();
    if (!terminal) {
        return false;
    }
    terminal->ReadLineQuietly("Key: ", key);
    if (confirm) {
        SecretBytes again;
        terminal->ReadLineQuietly("Key again: ", again);
        const auto a = key.view();
        const auto b = again.view();
        // Sizes first: this form of std::equal reads as many bytes from the second key as the
        // first one has, so a shorter second key would be read past its end.
        if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) {
            throw UsageError("the two keys typed differ");
        }
    }
    return true;
}

} // namespace

void ReadKey(const Options& o, SecretBytes& key) {
    ForbidCoreDumps();
    if (o.keyFile) {
        ReadKeyFile(*o.keyFile, key);
    } else if (o.keyFd) {
        ReadKeyDescriptor(*o.keyFd, key);
    } else if (o.keyEnv) {
        ReadKeyEnv(*o.keyEnv, key);
    } else if (o.keyHex) {
        ReadKeyHex(*o.keyHex, key);
    } else if (!PromptForKey(o.command == Command::Encrypt, key)) {
        throw UsageError("no key given and no terminal to ask on: use --key-file FILE, "
#if !defined(_WIN32)
                         "--key-fd N, "
#endif
                         "--key-env VAR or --key-hex HEX");
    }
    if (key.size() == 0 && !o.emptyKey) {
        throw UsageError("the key is empty, which would encrypt under the all-zero key; give "
                         "--empty-key if that is what you want");
    }
    if (key.size() > kMaxKeyLength) {
        throw UsageError("the key is longer than " + std::to_string(kMaxKeyLength) +
                         " bytes; the cipher would ignore the rest, so it is refused");
    }
}

} // namespace velmorantix::cli
