#include "installer/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/unique_fd.hpp"
#include "installer/pause.hpp"
#include "installer/placement.hpp"
#include "installer/progress.hpp"
#include "net/http.hpp"
#include "release/digest.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int max_attempts = 4;
constexpr std::uint64_t space_margin = 50'000'000;
constexpr auto progress_interval = std::chrono::milliseconds(150);
// A connection that delivers nothing for this long is given up, so that a dead server cannot
// hold an install (and its place in BUSY) for ever; the attempt is retried as any other.
constexpr auto stall_limit = std::chrono::seconds(60);

std::atomic<std::chrono::milliseconds::rep> retry_wait_unit_ms{2000};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Writes the whole chunk, retrying short writes.
bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::uint64_t file_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

std::string part_file_name(const Package& package) {
  return package.sha256 + ".part";
}

std::string package_file_name(const Package& package) {
  return package.sha256 + "." + package.format;
}

void set_retry_wait_unit(std::chrono::milliseconds unit) {
  retry_wait_unit_ms.store(unit.count());
}

std::string status_line(long status) {
  static constexpr std::pair<long, const char*> reasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : reasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status);
}

tl::expected<void, std::string> fetch(platform::Shell& shell, const DownloadJob& job,
                                      const fs::path& part, std::uint64_t offset) {
  const std::uint64_t total = job.package.size;
  if (total > 0 && offset >= total) return {};

  net::HttpRequest request;
  request.url = job.url;
  request.stall_limit = stall_limit;
  if (offset > 0) request.headers.emplace_back("range", "bytes=" + std::to_string(offset) + "-");

  UniqueFd file;
  std::uint64_t received = 0;
  std::optional<std::string> failure;
  auto last_progress = Clock::now();

  // Opens the part file as the status says: appending to what is there for a resumed
  // reply, from the start for a full one.
  auto open_part = [&](long status) -> bool {
    if (status < 200 || status > 299) return false;
    const bool resumed = status == 206;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumed ? O_APPEND : O_TRUNC);
    file = UniqueFd(::open(part.c_str(), flags, 0666));
    if (!file.valid()) {
      failure = errno_text(errno);
      return false;
    }
    received = resumed ? offset : 0;
    last_progress = Clock::now();
    return true;
  };
  request.on_status = open_part;
  request.on_body = [&](std::string_view chunk) -> bool {
    if (job.cancel->load()) {
      failure = "cancelled";
      return false;
    }
    int error = 0;
    if (!write_all(file.get(), chunk, error)) {
      failure = errno_text(error);
      return false;
    }
    received += chunk.size();
    if (received > total) {
      failure = "server sent more data than expected";
      return false;
    }
    pause_point("download");
    if (Clock::now() - last_progress > progress_interval) {
      emit(shell, job.product_id, "downloading", received, total, "");
      last_progress = Clock::now();
    }
    return true;
  };

  auto response = net::client().send(request);
  if (job.cancel->load()) return tl::unexpected(std::string("cancelled"));
  if (failure) return tl::unexpected(*failure);
  if (!response) return tl::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected("HTTP " + status_line(response->status));
  }
  if (!response->complete) return tl::unexpected(response->error);
  // An empty body never reached the status hook: the part file is still to be opened.
  if (!file.valid() && !open_part(response->status)) {
    return tl::unexpected(failure.value_or("cannot open the part file"));
  }
  if (!file.close()) return tl::unexpected(errno_text(errno));
  emit(shell, job.product_id, "downloading", received, total, "");
  if (received != total) return tl::unexpected(std::string("connection interrupted"));
  return {};
}

tl::expected<fs::path, std::string> download(platform::Shell& shell, const DownloadJob& job) {
  auto cache = state::cache_dir();
  if (!cache) return tl::unexpected(cache.error());
  const fs::path complete = *cache / package_file_name(job.package);
  const fs::path part = *cache / part_file_name(job.package);

  std::error_code ec;
  if (fs::symlink_status(complete, ec).type() != fs::file_type::not_found && !ec) return complete;

  const std::uint64_t needed = job.package.size;
  if (free_space(*cache) < space_needed(needed, 1, space_margin)) {
    return tl::unexpected("Not enough disk space: " + std::to_string(needed / 1'000'000 + 50) +
                          " MB needed.");
  }

  for (int attempt = 1;; ++attempt) {
    auto fetched = fetch(shell, job, part, file_length(part));
    if (fetched) break;
    if (fetched.error() == "cancelled") return tl::unexpected(fetched.error());
    if (attempt >= max_attempts) return tl::unexpected("Download failed: " + fetched.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_wait_unit_ms.load()) * attempt);
  }

  emit(shell, job.product_id, "verifying", 0, 0, "");
  if (!digest_matches(part, job.package.sha256)) {
    fs::remove(part, ec);
    return tl::unexpected(
        std::string("Downloaded file is corrupted (checksum mismatch). Try again."));
  }
  fs::rename(part, complete, ec);
  if (ec) return tl::unexpected(ec.message());
  return complete;
}

}  // namespace kavelo::installer
