/*
 * Takes flock(2) locks on lock files and folders. Lock files are opened by open_lock_file and
 * folders directly. lock_file waits in a loop on flock, while the non-waiting forms share
 * try_lock. Each success wraps the descriptor in a FileLock, which holds the lock for as long as
 * it lives.
 */
#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace kavelo::files {
namespace {

using Failure = tl::unexpected<std::string>;

std::string failure(const std::filesystem::path& path) {
  // Reads errno, so it must be called straight after the call that failed and before anything else
  // can change errno.
  return path.string() + ": " + std::strerror(errno);
}

tl::expected<UniqueFd, std::string> open_lock_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a link; O_CLOEXEC keeps exec'd
  // children from inheriting the descriptor and with it the lock.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
  if (!fd.valid()) return Failure(failure(path));
  return fd;
}

int operation(LockMode mode) {
  return mode == LockMode::shared ? LOCK_SH : LOCK_EX;
}

tl::expected<std::optional<FileLock>, std::string> try_lock(UniqueFd fd,
                                                            const std::filesystem::path& path,
                                                            LockMode mode) {
  // EWOULDBLOCK means another holder has the lock and gives an empty optional rather than an
  // error; an interruption by a signal retries.
  while (::flock(fd.get(), operation(mode) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return Failure(failure(path));
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace

tl::expected<FileLock, std::string> lock_file(const std::filesystem::path& path, LockMode mode) {
  auto fd = open_lock_file(path);
  if (!fd) return Failure(fd.error());
  // The waiting flock is retried only when a signal interrupts it; any other errno ends the call
  // with the system's text.
  while (::flock(fd->get(), operation(mode)) != 0) {
    if (errno != EINTR) return Failure(failure(path));
  }
  return FileLock(std::move(*fd));
}

tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& path,
                                                                 LockMode mode) {
  auto fd = open_lock_file(path);
  if (!fd) return Failure(fd.error());
  return try_lock(std::move(*fd), path, mode);
}

tl::expected<std::optional<FileLock>, std::string> try_lock_folder(
    const std::filesystem::path& path, LockMode mode) {
  // A read-only descriptor is enough for flock; O_DIRECTORY makes the open fail when the path is
  // not a folder.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return Failure(failure(path));
  return try_lock(std::move(fd), path, mode);
}

}  // namespace kavelo::files
