#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/unique_fd.hpp"

namespace kavelo::files {

enum class LockMode { shared, exclusive };

// An flock(2) on a lock file, held until this object goes or release() is called. The kernel
// drops it when the process dies however it dies, so a crash never leaves a lock behind. Each
// lock opens its own descriptor, so two threads of one process exclude each other as two
// processes do.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

  bool held() const { return fd_.valid(); }
  void release() { (void)fd_.close(); }

 private:
  UniqueFd fd_;
};

// Opens the lock file (created empty, mode 0666 before the umask, never through a link) and
// waits for the lock. The error is the system's text.
tl::expected<FileLock, std::string> lock_file(const std::filesystem::path& path, LockMode mode);

// The same without waiting: nullopt when another holder's lock is in the way.
tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path,
                                                                 LockMode mode);

// A lock on a folder itself (opened read-only, never through a link), without waiting:
// nullopt when another holder's lock is in the way. The error is the system's text, ENOENT's
// when the folder is gone.
tl::expected<std::optional<FileLock>, std::string> try_lock_folder(
    const std::filesystem::path& path, LockMode mode);

}  // namespace kavelo::files
