// One service object shared by several threads: every result must equal the
// answer computed on one thread beforehand, for short inputs and for inputs
// long enough for every batched form.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/module_host.hpp"

namespace velmorantix::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 4000;

struct Job {
    Bytes key;
    Bytes plain;
    Bytes cipher;     // expected, from one thread
    std::string text; // Base64 of cipher, expected
};

TEST_F(PluginTest, ServiceGivesTheSameAnswersOnManyThreads) {
    std::mt19937 rng(8);
    std::vector<Job> jobs(64);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        Job& job = jobs[j];
        job.key.resize(rng() % 21);
        // Mostly short inputs (one block at a time), every fourth one long
        // enough for the batched forms, the wide one included.
        job.plain.resize(j % 4 == 0 ? 520 + rng() % 2600 : 1 + rng() % 100);
        for (auto& b : job.key) {
            b = static_cast<std::uint8_t>(rng());
        }
        for (auto& b : job.plain) {
            b = static_cast<std::uint8_t>(rng());
        }
        job.cipher = EncryptBytes(service, job.plain, job.key);
        job.text = service->Base64Encode(std::string(job.cipher.begin(), job.cipher.end()));
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                const Job& job = jobs[static_cast<std::size_t>(i * kThreads + t) % jobs.size()];
                bool ok = true;
                std::int32_t status = 1;
                switch (i % 4) {
                case 0:
                    ok = EncryptBytes(service, job.plain, job.key, &status) == job.cipher &&
                         status == 0;
                    break;
                case 1: {
                    Bytes padded = job.plain;
                    padded.resize(job.cipher.size(), 0);
                    ok = DecryptBytes(service, job.cipher, job.key, &status) == padded &&
                         status == 0;
                    break;
                }
                case 2:
                    ok = service->Base64Encode(std::string(job.cipher.begin(), job.cipher.end())) ==
                         job.text;
                    break;
                default:
                    ok = service->Base64Decode(job.text) ==
                         std::string(job.cipher.begin(), job.cipher.end());
                    break;
                }
                if (!ok) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0) << "of " << kThreads * kCallsPerThread << " calls";
}

} // namespace
} // namespace velmorantix::testing
