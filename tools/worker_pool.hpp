// A bounded pool of worker threads for the tool's chunk transforms.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace velmorantix::cli {

// Runs tasks on `threads` workers; with no workers, Run does the task at
// once on the caller's thread. A task's exception comes out of its future.
// Going away, the pool lets the tasks that are running finish, drops those
// still queued (their futures then hold a broken promise) and joins.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::future<void> Run(std::function<void()> task);

    // Runs the task first in line on the calling thread, if one is waiting
    // for a worker (none ever is with no workers), and says whether it ran
    // one.
    bool RunWaiting();

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The threads to use by default (the pipeline's workers and the thread that
// reads and writes): the processors this process may run on, at most 8.
unsigned DefaultThreadCount();

} // namespace velmorantix::cli
