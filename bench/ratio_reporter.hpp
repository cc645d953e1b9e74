// A console reporter that also prints, at the end, how many times faster
// each of our runs is than the peer run of the same operation and size.
//
// Benchmarks are named "OPERATION/SUBJECT/SIZE"; each subject named as a
// peer is a reference every other subject is compared with. With
// --benchmark_repetitions the medians are compared, which a noisy machine
// needs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmorantix::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<std::string> peers) : peers_(std::move(peers)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.iterations == 0) {
                continue;
            }
            const std::string name = run.run_name.str();
            const auto first = name.find('/');
            const auto second = name.find('/', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            const std::string op = name.substr(0, first);
            const std::string subject = name.substr(first + 1, second - first - 1);
            const std::string size = name.substr(second + 1);
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto& slot = times_[{op, std::stoll(size)}][subject];
            // A median, once there, stands for all the repetitions.
            if (median || !slot.second) {
                slot = {seconds, median};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::string& peerName : peers_) {
            std::printf("\nSpeed relative to %s (its time / ours; above 1 is faster):\n",
                        peerName.c_str());
            for (const auto& [key, subjects] : times_) {
                const auto peer = subjects.find(peerName);
                if (peer == subjects.end()) {
                    continue;
                }
                for (const auto& [subject, timing] : subjects) {
                    if (std::find(peers_.begin(), peers_.end(), subject) == peers_.end()) {
                        std::printf("  %-8s %8lld B  %-10s %7.2fx\n", std::get<0>(key).c_str(),
                                    std::get<1>(key), subject.c_str(),
                                    peer->second.first / timing.first);
                    }
                }
            }
        }
    }

private:
    std::vector<std::string> peers_;
    // Seconds a call, and whether that is a median.
    std::map<std::tuple<std::string, long long>, std::map<std::string, std::pair<double, bool>>>
        times_;
};

// The benchmarks' main: registers them and runs them with the ratios
// against the peers at the end.
inline int RunWithRatios(int argc, char** argv, void (*registerAll)(),
                         std::vector<std::string> peers) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    RatioReporter reporter(std::move(peers));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace velmorantix::bench
