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

} // namespace velmorantix::cli
