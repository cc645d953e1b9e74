/*
 * Collects key bytes from a file, a descriptor, an environment variable or the controlling
 * terminal into the caller's SecretBytes, leaving it to the caller to judge their length. Files
 * and descriptors share one bounded read loop, and their identity is taken while the descriptor is
 * still open. The terminal prompt turns echo off for one line at a time. What it needs to undo
 * that is kept in file-level variables, because a signal handler can reach nothing else, so only
 * one prompt may be active at once.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/cli_error.hpp"
#include "tools/file_identity_posix.hpp"
#include "tools/key_input.hpp"
#include "tools/signal_cleanup.hpp"
#include "tools/standard_streams.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

// Reads the key from fd to its end, or until it is longer than any key, so
// that an endless source (a device, say) cannot keep the tool waiting.
void ReadKeyFrom(int fd, const std::string& source, SecretBytes& key) {
    std::uint8_t chunk[64];
    // At exactly the longest length it reads once more, which tells a key that ends there from a
    // longer one. The size is checked between chunks, so the last chunk may go more than one byte
    // past the limit.
    while (key.size() <= kMaxKeyLength) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Saved first, since the calls that follow may change errno.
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

// Closes the descriptor when its scope ends, also when reading the key throws.
class Closer {
public:
    explicit Closer(int fd) : fd_(fd) {}
    ~Closer() { close(fd_); }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

private:
    int fd_;
};

// The terminal as the prompt found it, put back on every way out: normal
// return, exception, and the signals that end the process.
int promptTerminal = -1;
termios promptSaved{};
// Tells the handler that promptSaved holds settings to put back. Its type is one that a handler
// may share with the code it interrupts.
volatile sig_atomic_t promptQuiet = 0;

extern "C" void RestoreTerminalAndReraise(int signal) {
    if (promptQuiet) {
        tcsetattr(promptTerminal, TCSAFLUSH, &promptSaved);
        promptQuiet = 0;
    }
    // Reached with the terminal already restored, so the shell gets it back with echo on.
    EndBySignal(signal);
}

constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSignalCount = sizeof kPromptSignals / sizeof kPromptSignals[0];

// Echo is off for as long as this object lives. The order of steps matters: the handlers are in
// place before echo goes off and are removed only after it is back, so none of the listed signals
// can end the process in between with the terminal left quiet.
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
        // Still echoes the line break itself, so that output after Enter starts on a new line.
        quiet.c_lflag |= ECHONL;
        // Set before the change, not after: a signal between the two then merely restores settings
        // that are still in force.
        promptQuiet = 1;
        // TCSAFLUSH also drops input typed but not yet read, so keys pressed before the prompt do
        // not become part of the key.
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

class Tty final : public KeyTerminal {
public:
    explicit Tty(int fd) : fd_(fd) {}
    ~Tty() override { close(fd_); }
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    // The end of input (Ctrl-D) is no key: the run stops there rather than
    // ask again.
    void ReadLineQuietly(const char* prompt, SecretBytes& key) override {
        // Made before the prompt is shown, so that echo is already off, and old input dropped,
        // when the user starts to type.
        const QuietTerminal quiet(fd_);
        SayOnTerminal(fd_, prompt);
        char c = 0;
        for (;;) {
            const ssize_t n = read(fd_, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Zero stands for the end of input, which gets a usage error below; a failed read
                // gets an I/O error.
                const int error = n < 0 ? errno : 0;
                c = 0;
                // Part of a line may have been taken already; it is not left behind as a key.
                key.Wipe();
                // The message then starts a line of its own.
                SayOnTerminal(fd_, "\n");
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

private:
    int fd_;
};

} // namespace

void ForbidCoreDumps() {
    // The hard limit is zero as well as the soft one, so an unprivileged process cannot raise it
    // again.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

std::optional<FileIdentity> ReadKeyFileBytes(const std::string& path, const std::string& source,
                                             SecretBytes& key) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw IoError("cannot read " + source + ": " + std::strerror(errno));
    }
    const Closer closer{fd};
    ReadKeyFrom(fd, source, key);
    // The result is worked out before closer is destroyed, so fd is still open here.
    return IdentityOf(fd);
}

std::optional<FileIdentity> ReadKeyDescriptorBytes(int fd, const std::string& source,
                                                   SecretBytes& key) {
    // F_GETFD fails for a number that is not open. That alone is not enough: open takes the lowest
    // free number, so one closed at the start may since belong to another file.
    if (WasClosedAtStart(fd) || fcntl(fd, F_GETFD) == -1) {
        throw UsageError("--key-fd " + std::to_string(fd) + ": descriptor " + std::to_string(fd) +
                         " is not open");
    }
    // Closed once read, as a program handing over a secret expects.
    const Closer closer{fd};
    ReadKeyFrom(fd, source, key);
    return IdentityOf(fd);
}

bool ReadKeyEnvironmentBytes(const std::string& name, SecretBytes& key) {
    // Not honoured in set-user-ID programs, where the environment is the
    // caller's to forge.
    const char* value = secure_getenv(name.c_str());
    if (value == nullptr) {
        return false;
    }
    // A variable that is set but empty adds no bytes and still returns true, unlike one that is
    // not set.
    for (const char* p = value; *p != '\0'; ++p) {
        key.Push(static_cast<std::uint8_t>(*p));
    }
    return true;
}

std::unique_ptr<KeyTerminal> OpenKeyTerminal() {
    // Opened for both reading and writing, as the prompt goes out on the same descriptor the key
    // comes in on. The open fails where the process has no controlling terminal.
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<Tty>(fd);
}

} // namespace velmorantix::cli
