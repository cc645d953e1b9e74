// A console reporter that also prints, at the end, how many times faster
// each of our runs is than the peer run of the same operation and size.
//
// Benchmarks are named "OPERATION/SUBJECT/SIZE"; the subject named as peer
// is the reference each other subject is compared with.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

namespace velmorantix::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string peer) : peer_(std::move(peer)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
                continue;
            }
            const std::string name = run.benchmark_name();
            const auto first = name.find('/');
            const auto second = name.find('/', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                continue;
            }
            const std::string op = name.substr(0, first);
            const std::string subject = name.substr(first + 1, second - first - 1);
            const std::string size = name.substr(second + 1);
            times_[{op, std::stoll(size)}][subject] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nSpeed relative to %s (its time / ours; above 1 is faster):\n", peer_.c_str());
        for (const auto& [key, subjects] : times_) {
            const auto peer = subjects.find(peer_);
            if (peer == subjects.end()) {
                continue;
            }
            for (const auto& [subject, seconds] : subjects) {
                if (subject != peer_) {
                    std::printf("  %-8s %8lld B  %-10s %7.2fx\n", std::get<0>(key).c_str(),
                                std::get<1>(key), subject.c_str(), peer->second / seconds);
                }
            }
        }
    }

private:
    std::string peer_;
    std::map<std::tuple<std::string, long long>, std::map<std::string, double>> times_;
};

} // namespace velmorantix::bench
