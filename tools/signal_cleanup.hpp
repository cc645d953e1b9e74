// Removing a named temporary file when the tool is stopped by a signal, and
// saying why when a mapped input is cut short under the tool.
#pragma once

#include <signal.h>

#include <cstddef>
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
    // Only if this one armed it.
    void Disarm() noexcept;

private:
    bool armed_ = false;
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

// While one exists, a SIGBUS from reading the mapped bytes [begin, begin +
// length), which a file cut short while it is read gives, first writes the
// message to standard error (the tool's own words, in one write), then ends
// the tool as any other ending signal does (the armed file removed). One
// mapping at a time.
class MappedInputWatch {
public:
    MappedInputWatch(const void* begin, std::size_t length, std::string message);
    ~MappedInputWatch();
    MappedInputWatch(const MappedInputWatch&) = delete;
    MappedInputWatch& operator=(const MappedInputWatch&) = delete;

private:
    std::string message_;
};

// For a signal handler that has done its cleanup: ends the process by the
// same signal, with its default action. Async-signal-safe.
void EndBySignal(int signal) noexcept;

} // namespace velmorantix::cli
