/*
 * Writes blocks on one worker thread, one block at a time, with a single mutex and condition
 * variable shared by the caller and the worker. write waits until the slot is free, swaps the
 * caller's buffer into it and wakes the worker. run writes the block outside the lock and then
 * signals idle. The first failed write's errno is kept, and later blocks are dropped unwritten.
 */
#include "common/queued_writer.hpp"

#include "common/files.hpp"

namespace kavelo::files {

// thread_ is declared last, so every other member is set up before run starts.
QueuedWriter::QueuedWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

QueuedWriter::~QueuedWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

tl::expected<void, int> QueuedWriter::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !has_pending_; });
  if (error_ != 0) return tl::unexpected(error_);
  return {};
}

tl::expected<void, int> QueuedWriter::write(std::string& block) {
  std::unique_lock lock(mutex_);
  auto idle = wait_idle(lock);
  if (!idle) {
    block.clear();
    return idle;
  }
  // The swap hands the caller the worker's cleared buffer, so both buffers keep their capacity
  // without a copy.
  pending_.swap(block);
  block.clear();
  has_pending_ = true;
  lock.unlock();
  changed_.notify_all();
  return {};
}

tl::expected<void, int> QueuedWriter::flush() {
  std::unique_lock lock(mutex_);
  return wait_idle(lock);
}

void QueuedWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return has_pending_ || stopping_; });
    // What was handed over before the end is still written: the caller may not flush.
    if (!has_pending_) return;
    // The lock is released during the write so that write and flush can take it while they wait.
    lock.unlock();
    // Once error_ is set, a block is cleared without being written.
    auto written = error_ == 0 ? write_all(fd_, pending_) : tl::expected<void, int>{};
    lock.lock();
    if (!written) error_ = written.error();
    pending_.clear();
    has_pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace kavelo::files
