#include "tools/key_source.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/cli_error.hpp"
#include "tools/signal_cleanup.hpp"
#include "tools/standard_streams.hpp"
#include "velmorantix/constants.h"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

constexpr std::size_t kMaxKeyLength = VELMORANTIX_MAX_KEY_LENGTH;

// Reads the key from fd to its end, or until it is longer than any key, so
// that an endless source (a device, say) cannot keep the tool waiting.
void ReadKeyFrom(int fd, const std::string& source, SecretBytes& key) {
    std::uint8_t chunk[64];
    while (key.size() <= kMaxKeyLength) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            host::Wipe(chunk, sizeof chunk);
            throw IoError("cannot read the key from " + source + ": " + std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            key.Push(chunk[i]);
        }
    }
    host::Wipe(chunk, sizeof chunk);
}

void WarnOfLineBreak(const std::string& source, const SecretBytes& key) {
    const auto bytes = key.view();
    // A key too long is refused anyway, whatever its end.
    if (!bytes.empty() && bytes.back() == '\n' && key.size() <= kMaxKeyLength) {
        std::fprintf(stderr,
                     "velmorantix: warning: the key from %s ends in a line break, which is part "
                     "of the key; if it is not meant to be, write the key without one (printf "
                     "'%%s' KEY > FILE, or echo -n)\n",
                     source.c_str());
    }
}

class Closer {
public:
    explicit Closer(int fd) : fd_(fd) {}
    ~Closer() { close(fd_); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

private:
    int fd_;
};

void ReadKeyFile(const std::string& path, SecretBytes& key) {
    const std::string source = "key file " + Shown(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw IoError("cannot read " + source + ": " + std::strerror(errno));
    }
    {
        const Closer closer{fd};
        ReadKeyFrom(fd, source, key);
    }
    WarnOfLineBreak(source, key);
}

void ReadKeyDescriptor(int fd, SecretBytes& key) {
    const std::string source = "descriptor " + std::to_string(fd);
    if (WasClosedAtStart(fd) || fcntl(fd, F_GETFD) == -1) {
        throw UsageError("--key-fd " + std::to_string(fd) + ": descriptor " + std::to_string(fd) +
                         " is not open");
    }
    {
        // Closed once read, as a program handing over a secret expects.
        const Closer closer{fd};
        ReadKeyFrom(fd, source, key);
    }
    WarnOfLineBreak(source, key);
}

void ReadKeyEnv(const std::string& name, SecretBytes& key) {
    // Not honoured in set-user-ID programs, where the environment is the
    // caller's to forge.
    const char* value = secure_getenv(name.c_str());
    if (value == nullptr) {
        // Not repeated: what was given may be the key itself, not a name.
        throw UsageError("--key-env names an environment variable that is not set (the name is "
                         "not shown, in case the key was given instead of its name)");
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

// The terminal as the prompt found it, put back on every way out: normal
// return, exception, and the signals that end the process.
int promptTerminal = -1;
termios promptSaved{};
volatile sig_atomic_t promptQuiet = 0;

extern "C" void RestoreTerminalAndReraise(int signal) {
    if (promptQuiet) {
        tcsetattr(promptTerminal, TCSAFLUSH, &promptSaved);
        promptQuiet = 0;
    }
    EndBySignal(signal);
}

constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kPromptSignals / sizeof kPromptSignals[0];

class QuietTerminal {
public:
    explicit QuietTerminal(int fd) {
        if (tcgetattr(fd, &promptSaved) != 0) {
            return;
        }
        promptTerminal = fd;
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            sigaction(kPromptSignals[i], &action, &previous_[i]);
        }
        termios quiet = promptSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        promptQuiet = 1;
        tcsetattr(fd, TCSAFLUSH, &quiet);
        active_ = true;
    }
    ~QuietTerminal() {
        if (!active_) {
            return;
        }
        tcsetattr(promptTerminal, TCSAFLUSH, &promptSaved);
        promptQuiet = 0;
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            sigaction(kPromptSignals[i], &previous_[i], nullptr);
        }
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    bool active_ = false;
    struct sigaction previous_[kSignalCount] {};
};

void SayOnTerminal(int fd, const char* text) {
    if (write(fd, text, std::strlen(text)) < 0) {
        // A courtesy; reading the key still works.
    }
}

// One line from the terminal without echo, after the prompt. The end of
// input (Ctrl-D) is no key: the run stops there rather than ask again.
void ReadLineQuietly(int fd, const char* prompt, SecretBytes& key) {
    const QuietTerminal quiet(fd);
    SayOnTerminal(fd, prompt);
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            c = 0;
            key.Wipe();
            // The message then starts a line of its own.
            SayOnTerminal(fd, "\n");
            if (error != 0) {
                throw IoError(std::string("cannot read the key from the terminal: ") +
                              std::strerror(error));
            }
            throw UsageError("no key typed: the input ended at the prompt");
        }
        if (c == '\n') {
            break;
        }
        key.Push(static_cast<std::uint8_t>(c));
    }
    c = 0;
}

// Asks on the controlling terminal, whatever standard input is (the data
// may come on a pipe); on encrypt twice, and both must agree.
bool PromptForKey(bool confirm, SecretBytes& key) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    const Closer closer{fd};
    ReadLineQuietly(fd, "Key: ", key);
    if (confirm) {
        SecretBytes again;
        ReadLineQuietly(fd, "Key again: ", again);
        const auto a = key.view();
        const auto b = again.view();
        if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) {
            throw UsageError("the two keys typed differ");
        }
    }
    return true;
}

} // namespace

void ReadKey(const Options& o, SecretBytes& key) {
    // No core dump while key material is in memory (it may be, in the
    // tool's buffers, until the process ends).
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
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
                         "--key-fd N, --key-env VAR or --key-hex HEX");
    }
    if (key.size() == 0 && !o.emptyKey) {
        throw UsageError("the key is empty, which would encrypt under the all-zero key; give "
                         "--empty-key if that is what you want");
    }
    if (key.size() > kMaxKeyLength) {
        throw UsageError("the key is longer than 16 bytes; the cipher would ignore the rest, "
                         "so it is refused");
    }
}

} // namespace velmorantix::cli
