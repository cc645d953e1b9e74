#include "tools/signal_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "tools/cli_error.hpp"

namespace velmorantix::cli {

namespace {

// Those whose default action ends the process. A fault in the tool itself
// (SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS) is left to the system, a
// debugger or a sanitizer: its report matters more than the file. SIGBUS is
// also what a mapped input file gives when it is cut short while it is read,
// which is no fault of the tool's, so the temporary goes then too (the
// handler ends the process by the same signal, as for the others), after
// a word on what happened (MappedInputWatch).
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

// Read by the handler, in whichever thread it runs: only descriptors,
// fixed buffers, pointers and flags, all set before they are marked ready.
int pendingFolder = -1;
char pendingName[NAME_MAX + 1];
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<const char*> mappedBegin{nullptr};
std::size_t mappedLength = 0;
const char* shrankMessage = nullptr;
std::size_t shrankLength = 0;

// Who wants the handlers: an armed file (every signal of kSignals and the
// real-time ones), a watched mapping (SIGBUS).
bool cleanupWanted = false;
bool mappingWatched = false;

// The caller's handling of each signal, put back once no one wants ours.
struct sigaction saved[NSIG];
bool replaced[NSIG];

bool InMapping(const void* address) {
    const char* begin = mappedBegin.load();
    const auto* at = static_cast<const char*>(address);
    return begin != nullptr && at >= begin && at < begin + mappedLength;
}

extern "C" void CleanUpAndReraise(int signal, siginfo_t* info, void* /*context*/) {
    // Only a fault at the mapped bytes: not a SIGBUS sent by kill, nor a
    // fault of the tool's own elsewhere.
    if (signal == SIGBUS && info != nullptr && info->si_code == BUS_ADRERR &&
        InMapping(info->si_addr)) {
        // Nothing to do if it fails: the signal ends the tool all the same.
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, shrankMessage, shrankLength);
    }
    if (armed.exchange(false)) {
        unlinkat(pendingFolder, pendingName, 0);
    }
    EndBySignal(signal);
}

// Ours where wanted, the caller's back where not.
void Refresh() noexcept {
    struct sigaction action {};
    action.sa_sigaction = CleanUpAndReraise;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    ForEachSignal([&](int signal) {
        const bool wanted = cleanupWanted || (signal == SIGBUS && mappingWatched);
        if (wanted && !replaced[signal]) {
            // A signal the caller chose to ignore stays ignored.
            if (sigaction(signal, nullptr, &saved[signal]) == 0 &&
                ((saved[signal].sa_flags & SA_SIGINFO) != 0 ||
                 saved[signal].sa_handler != SIG_IGN)) {
                replaced[signal] = sigaction(signal, &action, nullptr) == 0;
            }
        } else if (!wanted && replaced[signal]) {
            sigaction(signal, &saved[signal], nullptr);
            replaced[signal] = false;
        }
    });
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
    armed_ = true;
    cleanupWanted = true;
    Refresh();
}

void SignalCleanup::Disarm() noexcept {
    if (!armed_) {
        return;
    }
    armed_ = false;
    armed = false;
    cleanupWanted = false;
    Refresh();
}

MappedInputWatch::MappedInputWatch(const void* begin, std::size_t length, std::string message)
    : message_(std::move(message)) {
    mappedBegin = nullptr;
    shrankMessage = message_.data();
    shrankLength = message_.size();
    mappedLength = length;
    mappedBegin = static_cast<const char*>(begin);
    mappingWatched = true;
    Refresh();
}

MappedInputWatch::~MappedInputWatch() {
    mappedBegin = nullptr;
    mappingWatched = false;
    Refresh();
}

} // namespace velmorantix::cli
