/*
 * Tasks pass through one queue, which mutex_ guards along with stopping_: Run adds at the back,
 * the workers and RunWaiting take from the front. Jobs run outside the lock, so they can overlap
 * and can themselves call Run.
 */
#include "tools/worker_pool.hpp"

#include <algorithm>
#include <utility>

#include "tools/environment.hpp"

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
    // Wakes all, since a worker left asleep would never see stopping_ and its join would hang.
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

bool WorkerPool::RunWaiting() {
    std::packaged_task<void()> job;
    {
        const std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
    }
    job();
    return true;
}

void WorkerPool::Work() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock lock(mutex_);
            // Tested before sleeping too, so a notify sent while this worker was busy is not lost.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

unsigned DefaultThreadCount() {
    unsigned count = ProcessorsAvailable();
    if (count == 0) {
        count = std::thread::hardware_concurrency();
    }
    // hardware_concurrency may also give 0, which becomes 1 here; 16 becomes 8.
    return std::clamp(count, 1U, 8U);
}

} // namespace velmorantix::cli
