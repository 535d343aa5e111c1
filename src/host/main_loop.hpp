#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace kavelo::host {

// The main thread of a shell without a GUI toolkit: posted work runs in order, one piece at a
// time, until exit() is called or the caller's `done` holds with nothing queued.
class MainLoop {
 public:
  // Safe from any thread.
  void post(std::function<void()> fn);
  void exit(int code);

  // Runs posted work on the calling thread and returns the exit code (0 when `done` ended it).
  int run(const std::function<bool()>& done);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace kavelo::host
