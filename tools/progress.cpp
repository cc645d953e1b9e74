#include "tools/progress.hpp"

#include <cstdio>

#include "tools/console.hpp"

namespace velmorantix::cli {

namespace {

constexpr std::uint64_t kLargeInput = 64ULL << 20;
// Redrawing a line costs nothing; a line added to a log is there for good.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr auto kLineInterval = std::chrono::seconds(5);

double MiB(std::uint64_t n) {
    return static_cast<double>(n) / (1 << 20);
}

} // namespace

ProgressLine::ProgressLine(Progress mode, const char* verb, std::optional<std::uint64_t> total)
    : inPlace_(IsTerminal(stderr)),
      enabled_(mode == Progress::On ||
               (mode == Progress::Auto && inPlace_ && (!total || *total >= kLargeInput))),
      autoMode_(mode == Progress::Auto), verb_(verb), total_(total),
      last_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    // The last state, also of a run that failed: how far it got.
    if (inPlace_ ? drawn_ : started_) {
        Draw();
        if (inPlace_) {
            PutText(stderr, "\n");
        }
    }
}

void ProgressLine::Advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!enabled_ || (autoMode_ && !total_ && done_ < kLargeInput)) {
        return;
    }
    started_ = true;
    const auto now = std::chrono::steady_clock::now();
    // In place the first state shows at once; as lines, a short run gives
    // only the last.
    if ((inPlace_ && !drawn_) || now - last_ >= (inPlace_ ? kRedrawInterval : kLineInterval)) {
        last_ = now;
        Draw();
    }
}

void ProgressLine::Draw() {
    const char* start = inPlace_ ? "\r" : "";
    const char* end = inPlace_ ? "" : "\n";
    char line[160];
    if (total_ && *total_ > 0) {
        std::snprintf(line, sizeof line, "%s%s: %.1f of %.1f MiB (%d%%)%s", start, verb_,
                      MiB(done_), MiB(*total_), static_cast<int>(done_ * 100 / *total_), end);
    } else {
        std::snprintf(line, sizeof line, "%s%s: %.1f MiB%s", start, verb_, MiB(done_), end);
    }
    PutText(stderr, line);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace velmorantix::cli
