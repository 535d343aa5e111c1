/*
 * A mutex-guarded queue of work drained by run on its own thread, with an exit code that ends it
 * ahead of queued work.
 */
#include "host/main_loop.hpp"

namespace kavelo::host {

void MainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  ready_.notify_all();
}

void MainLoop::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  ready_.notify_all();
}

int MainLoop::run(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (exit_code_) return *exit_code_;
    if (queue_.empty()) {
      // done runs unlocked, and the queue is checked again after, since work may have been posted
      // meanwhile.
      lock.unlock();
      bool finished = done();
      lock.lock();
      if (finished && queue_.empty()) return 0;
      ready_.wait(lock, [this] { return exit_code_ || !queue_.empty(); });
      continue;
    }
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace kavelo::host
