#include "key_source.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_error.hpp"

namespace velmorantix::cli {

namespace {

constexpr std::size_t kMaxKeyLength = 16;

void ReadKeyFile(const std::string& path, SecretBytes& key) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw IoError("cannot read key file " + path + ": " + std::strerror(errno));
    }
    std::uint8_t chunk[64];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            explicit_bzero(chunk, sizeof chunk);
            close(fd);
            throw IoError("cannot read key file " + path + ": " + std::strerror(error));
        }
        if (n == 0 || key.overflowed()) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            key.Push(chunk[i]);
        }
    }
    explicit_bzero(chunk, sizeof chunk);
    close(fd);
}

void ReadKeyEnv(const std::string& name, SecretBytes& key) {
    // Not honoured in set-user-ID programs, where the environment is the
    // caller's to forge.
    const char* value = secure_getenv(name.c_str());
    if (value == nullptr) {
        throw UsageError("environment variable " + name + " is not set");
    }
    for (const char* p = value; *p != '\0'; ++p) {
        key.Push(static_cast<std::uint8_t>(*p));
    }
}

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
    std::fprintf(stderr, "velmorantix: warning: a key given with --key-hex is visible to other "
                         "users of this machine; prefer --key-file or --key-env\n");
    if (hex.size() % 2 != 0) {
        throw UsageError("--key-hex needs an even number of hex digits");
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("--key-hex takes hex digits only (0-9, a-f)");
        }
        key.Push(static_cast<std::uint8_t>(high * 16 + low));
    }
}

void PromptForKey(SecretBytes& key) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    const bool ownFd = fd >= 0;
    if (!ownFd) {
        fd = STDIN_FILENO;
    }
    termios saved{};
    const bool haveTerminal = tcgetattr(fd, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "Key: ";
    if (write(ownFd ? fd : STDERR_FILENO, prompt, sizeof prompt - 1) < 0) {
        // The prompt is a courtesy; reading the key still works.
    }
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        key.Push(static_cast<std::uint8_t>(c));
    }
    c = 0;
    if (haveTerminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    if (ownFd) {
        close(fd);
    }
}

} // namespace

void ReadKey(const Options& o, SecretBytes& key) {
    const int sources = !!o.keyFile + !!o.keyEnv + !!o.keyHex;
    if (sources > 1) {
        throw UsageError("give one key source: --key-file, --key-env or --key-hex");
    }
    if (o.keyFile) {
        ReadKeyFile(*o.keyFile, key);
    } else if (o.keyEnv) {
        ReadKeyEnv(*o.keyEnv, key);
    } else if (o.keyHex) {
        ReadKeyHex(*o.keyHex, key);
    } else if (isatty(STDIN_FILENO)) {
        PromptForKey(key);
    } else {
        throw UsageError("no key given: use --key-file FILE, --key-env VAR or --key-hex HEX");
    }
    if (key.size() > kMaxKeyLength) {
        throw UsageError("the key is longer than 16 bytes; the cipher would ignore the rest, "
                         "so it is refused");
    }
}

} // namespace velmorantix::cli
