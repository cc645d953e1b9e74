#include "signal_cleanup.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "cli_error.hpp"

namespace velmorantix::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Read by the handler: only a fixed buffer and a flag, both set before the
// handlers are installed.
char pendingPath[PATH_MAX];
volatile sig_atomic_t armed = 0;

extern "C" void RemoveAndReraise(int signal) {
    if (armed) {
        unlink(pendingPath);
        armed = 0;
    }
    EndBySignal(signal);
}

} // namespace

void EndBySignal(int signal) noexcept {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Delivered once the handler returns, if the signal is blocked in it.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

void SignalCleanup::Arm(const std::string& path) {
    if (path.size() >= sizeof pendingPath) {
        throw IoError("cannot write " + path + ": the name is too long");
    }
    armed = 0;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    armed = 1;
    struct sigaction action {};
    action.sa_handler = RemoveAndReraise;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : kSignals) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        // A signal the caller chose to ignore stays ignored.
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

void SignalCleanup::Disarm() noexcept {
    armed = 0;
}

} // namespace velmorantix::cli
