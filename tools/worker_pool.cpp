/*
 * Runs tasks on a fixed set of threads, and picks a default size for that set. Run wraps a task so
 * that its outcome reaches the returned future, then queues it; Work, the loop of each thread,
 * takes tasks from the front. One mutex guards both the queue and the stop flag.
 */
#include "tools/worker_pool.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <utility>

namespace velmorantix::cli {

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    // Every idle worker has to wake to see the flag. The lock is released by now, since workers
    // need it to leave their wait and be joined.
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

std::future<void> WorkerPool::Run(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    if (threads_.empty()) {
        job();
        return done;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return done;
}

void WorkerPool::Work() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, so that other workers can take tasks meanwhile.
        job();
    }
}

unsigned DefaultThreadCount() {
    int count = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
        count = std::popcount(static_cast<std::uint64_t>(process));
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        count = CPU_COUNT(&set);
    }
#endif
    // Also reached when the mask call succeeds but gives 0. hardware_concurrency may itself return
    // 0, which the clamp raises to 1; a count of 16 becomes 8.
    if (count <= 0) {
        count = static_cast<int>(std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::clamp(count, 1, 8));
}

} // namespace velmorantix::cli
