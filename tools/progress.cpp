#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace velmorantix::cli {

namespace {

constexpr std::uint64_t kLargeInput = 64ULL << 20;

double MiB(std::uint64_t n) {
    return static_cast<double>(n) / (1 << 20);
}

} // namespace

ProgressLine::ProgressLine(Progress mode, const char* verb, std::optional<std::uint64_t> total)
    : enabled_(mode == Progress::On || (mode == Progress::Auto && isatty(STDERR_FILENO) &&
                                        (!total || *total >= kLargeInput))),
      autoMode_(mode == Progress::Auto), verb_(verb), total_(total) {}

ProgressLine::~ProgressLine() {
    if (drawn_) {
        Draw();
        std::fputc('\n', stderr);
    }
}

void ProgressLine::Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!enabled_ || (autoMode_ && !total_ && done_ < kLargeInput)) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    Draw();
}

void ProgressLine::Draw() {
    if (total_ && *total_ > 0) {
        std::fprintf(stderr, "\r%s: %.1f of %.1f MiB (%d%%)", verb_, MiB(done_), MiB(*total_),
                     static_cast<int>(done_ * 100 / *total_));
    } else {
        std::fprintf(stderr, "\r%s: %.1f MiB", verb_, MiB(done_));
    }
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace velmorantix::cli
