/*
 * Grows threads on demand: submit queues a task and starts a thread only when queued tasks
 * outnumber idle threads, and each thread loops in work, taking tasks under the mutex and running
 * them outside it.
 */
#include "command/worker_pool.hpp"

namespace kavelo::command {

// A limit of zero becomes one, so submitted tasks still run.
WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // For example, one idle thread and two queued tasks start a new thread, unless max_threads_
    // threads already exist.
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // idle_ counts the threads waiting here; submit reads it to decide whether another thread is
    // needed.
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    // When stopping with tasks still queued, the thread keeps taking them and returns only once
    // the queue is empty.
    if (tasks_.empty()) return;  // stopping, nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    // The mutex is released while the task runs, so submit and the other workers are not held up.
    task();
    lock.lock();
  }
}

}  // namespace kavelo::command
