#include "tools/signal_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

namespace {

// Those whose default action ends the process. A fault in the tool itself
// (SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS) is left to the system, a
// debugger or a sanitizer: its report matters more than the file. SIGBUS is
// also what a mapped input file gives when it is cut short while it is read,
// which is no fault of the tool's, so the temporary goes then too (the
// handler ends the process by the same signal, as for the others).
constexpr int kSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM, SIGUSR1,
    SIGUSR2,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT, SIGBUS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

template <typename Visit> void ForEachSignal(Visit visit) {
    for (const int signal : kSignals) {
        visit(signal);
    }
    // Real-time signals end the process too; their range is known only at
    // run time.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        visit(signal);
    }
}

// Read by the handler, in whichever thread it runs: only a descriptor, a
// fixed buffer and a flag, all set before the handlers are installed.
int pendingFolder = -1;
char pendingName[NAME_MAX + 1];
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The caller's handling of each signal, put back on Disarm.
struct sigaction saved[NSIG];
bool replaced[NSIG];
bool installed = false;

extern "C" void RemoveAndReraise(int signal) {
    if (armed.exchange(false)) {
        unlinkat(pendingFolder, pendingName, 0);
    }
    EndBySignal(signal);
}

void Install() {
    if (installed) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = RemoveAndReraise;
    sigfillset(&action.sa_mask);
    ForEachSignal([&](int signal) {
        replaced[signal] = false;
        if (sigaction(signal, nullptr, &saved[signal]) != 0) {
            return;
        }
        // A signal the caller chose to ignore stays ignored.
        if (saved[signal].sa_handler != SIG_IGN) {
            replaced[signal] = sigaction(signal, &action, nullptr) == 0;
        }
    });
    installed = true;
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

SignalsDeferred::SignalsDeferred() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsDeferred::~SignalsDeferred() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalCleanup::Arm(int folder, const std::string& name) {
    if (name.size() >= sizeof pendingName) {
        throw IoError("cannot write " + Shown(name) + ": the name is too long");
    }
    armed = false;
    pendingFolder = folder;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    armed = true;
    Install();
}

void SignalCleanup::Disarm() noexcept {
    armed = false;
    if (!installed) {
        return;
    }
    ForEachSignal([](int signal) {
        if (replaced[signal]) {
            sigaction(signal, &saved[signal], nullptr);
        }
    });
    installed = false;
}

} // namespace velmorantix::cli
