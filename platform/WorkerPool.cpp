/*
 * Runs submitted closures on a fixed set of threads that share one mutex-guarded queue. Workers
 * take tasks in submission order and run them unlocked, counting themselves in busy_ meanwhile, so
 * waitIdle returns only when the queue is empty and no task is still running. A worker exits only
 * once stopping_ is set and the queue is empty, so the destructor's join also waits for tasks
 * already queued.
 */
#include "platform/WorkerPool.h"

#include <algorithm>

namespace tessarin {

WorkerPool& WorkerPool::shared() {
    // Never destroyed: background work may still be finishing while the process exits.
    static auto* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return; // stopping
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        task();
        task = nullptr; // release captures outside the lock
        lock.lock();
        if (--busy_ == 0 && tasks_.empty()) idle_.notify_all();
    }
}

} // namespace tessarin
