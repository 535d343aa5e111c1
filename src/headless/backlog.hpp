#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kavelo::headless {

// What has been read from the input but not answered yet. The reader asks for room before it
// hands on a line and so stops reading while the backlog is full: a client that writes faster
// than commands finish fills the pipe, not our memory.
class Backlog {
 public:
  Backlog(std::size_t max_lines, std::size_t max_bytes)
      : max_lines_(max_lines), max_bytes_(max_bytes) {}

  // Waits until a line of `bytes` fits (a line larger than the whole budget fits alone), or
  // until closed. False when closed.
  bool admit(std::size_t bytes);
  // The line of that size has been answered.
  void release(std::size_t bytes);
  // Nobody answers any more: every wait ends.
  void close();

 private:
  const std::size_t max_lines_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace kavelo::headless
