// Removing a named temporary file when the tool is stopped by a signal.
#pragma once

#include <string>

namespace velmorantix::cli {

// While armed, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the file at path
// and then end the process by the same signal, so the exit status is the
// usual 128 + signal. One path at a time.
class SignalCleanup {
public:
    SignalCleanup() = default;
    ~SignalCleanup() { Disarm(); }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    void Arm(const std::string& path);
    void Disarm() noexcept;
};

// For a signal handler that has done its cleanup: ends the process by the
// same signal, with its default action. Async-signal-safe.
void EndBySignal(int signal) noexcept;

} // namespace velmorantix::cli
