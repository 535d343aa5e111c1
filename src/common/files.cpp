/*
 * Implements reads and atomic replacement of small files. A read opens without blocking, checks
 * with fstat that the path is a regular file within the limit, then reads to the end while
 * checking the limit again. A replacement writes a uniquely named temporary beside the target,
 * flushes it and renames it over the target. It does this under one of 32 process-wide mutexes,
 * chosen by hashing the normalised path. create_new_file and probe_writable use the same exclusive
 * open flags as the temporary.
 */
#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "common/unique_fd.hpp"

namespace kavelo::files {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

// Writers of one target share a lock; unrelated targets rarely do.
std::mutex& lock_for(const std::filesystem::path& target) {
  // Two targets whose hashes collide share a mutex, which only serialises them; two writes of the
  // same normalised path always share one.
  static std::array<std::mutex, 32> locks;
  return locks[std::hash<std::string>{}(target.lexically_normal().string()) % locks.size()];
}

// A name no other writer, in this process or another, picks at the same moment.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = target.stem().string();
  // For example, target "state.json" in process 4242 with counter 7 gives "state.4242-7-" followed
  // by eight hex digits and ".tmp".
  name += "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
  static constexpr char hex[] = "0123456789abcdef";
  std::uint64_t bits = random();
  // Each pass takes the low four bits, so the eight digits come from the low 32 bits of the random
  // value.
  for (int i = 0; i < 8; ++i, bits >>= 4) name += hex[bits & 0xf];
  return target.parent_path() / (name + ".tmp");
}

// O_CREAT with O_EXCL fails when anything already exists at the path, a link included, so an
// existing file is never reused or written through.
constexpr int exclusive_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

tl::expected<void, int> write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop advances past what was written; EINTR
    // retries the same bytes.
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

tl::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t max_bytes) {
  const std::string too_large = "too large";
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return tl::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(std::string("not a regular file"));
  // Compared as unsigned 64-bit, so the limit is checked before any reading starts.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return tl::unexpected(too_large);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno_text(errno));
    if (n == 0) break;
    // The file may grow after fstat; the limit still holds.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return tl::unexpected(too_large);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

tl::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                             std::string_view bytes) {
  std::lock_guard lock(lock_for(target));
  std::filesystem::path temporary;
  UniqueFd fd;
  // Up to 16 fresh names are tried; only EEXIST moves on to another name, while any other error is
  // returned at once.
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    temporary = temporary_beside(target);
    fd = UniqueFd(::open(temporary.c_str(), exclusive_flags, 0666));
    if (!fd.valid() && errno != EEXIST) return tl::unexpected(errno_text(errno));
  }
  if (!fd.valid()) return tl::unexpected(errno_text(EEXIST));

  // On every failure after creation the temporary is unlinked first, so no temporary file is left
  // behind.
  auto discard = [&temporary](int error) {
    ::unlink(temporary.c_str());
    return tl::unexpected(errno_text(error));
  };
  if (auto written = write_all(fd.get(), bytes); !written) return discard(written.error());
  if (::fsync(fd.get()) != 0) return discard(errno);
  // close is checked because a write error can still surface when the descriptor is closed.
  if (!fd.close()) return discard(errno);
  // rename replaces the target in one step, so readers see either the old content or the new.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(errno);
  // The rename itself is durable only once the folder is flushed; failing to flush it is not
  // worth failing a write that has already taken place.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

bool create_new_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), exclusive_flags, 0666));
  return fd.valid();
}

bool probe_writable(const std::filesystem::path& dir) {
  // The name holds only the process id, so two threads of one process probing the same folder at
  // once can collide, and the loser reports it as not writable.
  const auto probe = dir / (".kavelo-probe-" + std::to_string(::getpid()));
  if (!create_new_file(probe)) return false;
  std::error_code ignored;
  // A failure to remove the probe is ignored; the folder still counts as writable.
  std::filesystem::remove(probe, ignored);
  return true;
}

}  // namespace kavelo::files
