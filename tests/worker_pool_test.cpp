#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "command/worker_pool.hpp"

namespace kavelo {
namespace {

// A task that blocks must not hold up the next one while the pool may still grow.
TEST(WorkerPool, ABlockedTaskDoesNotStarveTheNext) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool second_ran = false;
  {
    command::WorkerPool pool(4);
    pool.submit([&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return release; });
    });
    pool.submit([&] {
      std::lock_guard lock(mutex);
      second_ran = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // Generous: the second task needs a thread start, not real work.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return second_ran; }));
    release = true;
    changed.notify_all();
  }
}

TEST(WorkerPool, RunsEveryQueuedTaskBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    command::WorkerPool pool(2);
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

}  // namespace
}  // namespace kavelo
