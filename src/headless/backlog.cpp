/*
 * Counts admitted lines and bytes under one mutex; admit waits on room_ until release or close
 * notifies it.
 */
#include "headless/backlog.hpp"

namespace kavelo::headless {

bool Backlog::admit(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] {
    // An empty backlog admits any size, so an oversized line still passes alone.
    return closed_ || lines_ == 0 || (lines_ < max_lines_ && bytes_ + bytes <= max_bytes_);
  });
  if (closed_) return false;
  ++lines_;
  bytes_ += bytes;
  return true;
}

void Backlog::release(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    --lines_;
    bytes_ -= bytes;
  }
  room_.notify_all();
}

void Backlog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace kavelo::headless
