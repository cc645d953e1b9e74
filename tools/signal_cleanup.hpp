// Removing a named temporary file when the tool is stopped by a signal.
#pragma once

#include <signal.h>

#include <string>

namespace velmorantix::cli {

// While armed, every signal that would end the process and can be caught
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF and the like) removes the file name
// in folder (a descriptor) and then ends the process by the same signal, so
// the exit status is the usual 128 + signal. A signal the caller ignores
// stays ignored; disarming puts the caller's handling back. One file at a
// time.
class SignalCleanup {
public:
    SignalCleanup() = default;
    ~SignalCleanup() { Disarm(); }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    void Arm(int folder, const std::string& name);
    void Disarm() noexcept;
};

// While one exists, the calling thread takes no signals (they wait): a file
// is created and armed for removal as one step, so that a signal between
// the two neither leaves the file behind nor removes someone else's file
// of that name.
class SignalsDeferred {
public:
    SignalsDeferred() noexcept;
    ~SignalsDeferred();
    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;

private:
    sigset_t previous_;
};

// For a signal handler that has done its cleanup: ends the process by the
// same signal, with its default action. Async-signal-safe.
void EndBySignal(int signal) noexcept;

} // namespace velmorantix::cli
