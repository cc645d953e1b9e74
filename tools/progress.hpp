// Progress on standard error for long runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/options.hpp"

namespace velmorantix::cli {

class ProgressLine {
public:
    // Auto shows progress only when standard error is a terminal and the
    // input is large (or of unknown size and has grown large). On a
    // terminal one line is redrawn in place; elsewhere (a file, a pipe, a
    // log), which only On reaches, a plain line is added every few seconds
    // and one at the end.
    ProgressLine(Progress mode, const char* verb, std::optional<std::uint64_t> total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Advance(std::uint64_t bytes);

private:
    void Draw();

    bool inPlace_; // standard error is a terminal
    bool enabled_;
    bool autoMode_;
    const char* verb_;
    std::optional<std::uint64_t> total_;
    std::uint64_t done_ = 0;
    bool drawn_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
};

} // namespace velmorantix::cli
