#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <tl/expected.hpp>

namespace kavelo::files {

// Writes blocks to an open descriptor on a thread of its own, one block behind the caller, so
// that copying a block into the file overlaps with producing the next one (a download
// receiving and hashing its bytes). At most one block waits, so memory stays at two blocks.
class QueuedWriter {
 public:
  explicit QueuedWriter(int fd);
  // Waits for the block in flight; a failure not yet collected by `flush` is dropped.
  ~QueuedWriter();
  QueuedWriter(const QueuedWriter&) = delete;
  QueuedWriter& operator=(const QueuedWriter&) = delete;

  // Hands `block` over to be written after the blocks before it, waiting while another block
  // is still being written. `block` comes back empty, with a buffer of the same capacity.
  // After a write has failed nothing more is written, and this returns that write's errno.
  tl::expected<void, int> write(std::string& block);
  // Waits until every block handed over is written; the errno of a failed write, if any.
  tl::expected<void, int> flush();

 private:
  void run();
  tl::expected<void, int> wait_idle(std::unique_lock<std::mutex>& lock);

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool has_pending_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace kavelo::files
