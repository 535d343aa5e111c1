#include "installer/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "common/queued_writer.hpp"
#include "common/unique_fd.hpp"
#include "installer/lock_files.hpp"
#include "installer/pause.hpp"
#include "installer/placement.hpp"
#include "installer/progress.hpp"
#include "net/http.hpp"
#include "net/status.hpp"
#include "release/digest.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int max_attempts = 4;
constexpr std::uint64_t space_margin = 50'000'000;
constexpr auto progress_interval = std::chrono::milliseconds(150);
constexpr std::size_t write_block_size = 1 << 20;
constexpr std::string_view cancelled = "cancelled";
constexpr std::string_view insecure_url = "insecure download url";

std::atomic<std::chrono::milliseconds::rep> retry_wait_unit_ms{2000};
// A server that delivers no package bytes for this long is given up, so that it cannot hold an
// install (and its place in BUSY) for ever; the attempt is retried as any other.
std::atomic<std::chrono::milliseconds::rep> stall_limit_ms{60'000};

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The length of a part file to resume; anything but a regular file has nothing to resume.
std::uint64_t part_length(const fs::path& path) {
  if (!is_regular(path)) return 0;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// An entry under a cache name that is not a regular file was not made by the launcher (a
// planted link, FIFO or device): it goes, so the download starts afresh. A folder holding
// something stays, and the download then fails on it with the system's text.
void remove_unless_regular(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (ec || type == fs::file_type::not_found || type == fs::file_type::regular) return;
  fs::remove(path, ec);
}

// Opens a cache file without following a link at its name and without waiting on a FIFO;
// anything but a regular file is refused.
tl::expected<UniqueFd, std::string> open_cache_file(const fs::path& path, int flags) {
  UniqueFd file(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file.valid()) return tl::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return tl::unexpected(errno_text(errno));
  if (!S_ISREG(info.st_mode)) {
    return tl::unexpected(path.filename().string() + ": not a regular file");
  }
  return file;
}

// The waits between attempts end early when the install is cancelled.
bool wait_unless_cancelled(const CancelFlag& cancel, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (!cancel->load()) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

// Brings `digest` to the first `offset` bytes of the part file before a resumed request. It
// already covers them when an earlier attempt of this download wrote them; otherwise (a part
// file kept from an earlier run) they are read back once. Returns the offset to resume from:
// 0 when the kept bytes cannot be read, so that the package is fetched afresh.
tl::expected<std::uint64_t, std::string> hash_kept_part(const fs::path& part, std::uint64_t offset,
                                                        const DownloadJob& job, Sha256& digest) {
  // Past the package's size nothing is fetched and the size alone fails the check.
  if (digest.length() == offset || offset > job.package.size) return offset;
  digest.reset();
  auto file = open_cache_file(part, O_RDONLY);
  if (!file) return 0;
  auto hashed = digest.update_from(file->get(), offset, [&job] { return job.cancel->load(); });
  if (hashed) return offset;
  if (job.cancel->load()) return tl::unexpected(std::string(cancelled));
  digest.reset();
  return 0;
}

// The digest rule: the part file holds exactly the package's size and the bytes written to it
// hash to the manifest's digest.
bool part_matches(const fs::path& part, const DownloadJob& job, const Sha256& digest) {
  return part_length(part) == job.package.size && digest.length() == job.package.size &&
         same_digest(digest.hex(), job.package.sha256);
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

void set_stall_limit(std::chrono::milliseconds limit) {
  stall_limit_ms.store(limit.count());
}

bool download_url_allowed(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), which, &raw, 0) != CURLUE_OK || raw == nullptr) {
      return std::string();
    }
    std::string text(raw);
    curl_free(raw);
    return text;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  if (scheme == "https") return true;
  const std::string host = part(CURLUPART_HOST);
  return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

tl::expected<void, std::string> fetch(platform::Shell& shell, const DownloadJob& job,
                                      const fs::path& part, std::uint64_t offset, Sha256& digest) {
  const std::uint64_t total = job.package.size;
  if (total > 0 && offset >= total) return {};

  net::HttpRequest request;
  request.url = job.url;
  request.stall_limit = std::chrono::milliseconds(stall_limit_ms.load());
  request.cancelled = [&job] { return job.cancel->load(); };
  request.check_redirect = [](const std::string& next) -> std::optional<std::string> {
    if (download_url_allowed(next)) return std::nullopt;
    return std::string(insecure_url);
  };
  if (offset > 0) request.headers.emplace_back("range", "bytes=" + std::to_string(offset) + "-");

  UniqueFd file;
  std::optional<files::QueuedWriter> writer;
  std::uint64_t received = 0;
  std::optional<std::string> failure;
  auto last_progress = Clock::now();
  // libcurl hands the body over in 16 KiB pieces. Each is hashed as it arrives, while still in
  // the processor's cache, and gathered into blocks (1 MiB, or what came since the last
  // progress event) that a second thread writes, so that the part file grows by large
  // sequential writes while the next block is received. The digest may run ahead of the file
  // after a failed write; a resumed attempt then reads the part file back.
  // After a failed write nothing more is written: what follows would not follow on.
  std::string block;
  auto note_write = [&](tl::expected<void, int> written) {
    if (!written) failure = failure.value_or(errno_text(written.error()));
    return written.has_value();
  };
  auto write_block = [&] { return note_write(writer->write(block)); };
  // Everything received is in the part file; a progress event counts only such bytes.
  auto write_through = [&] { return write_block() && note_write(writer->flush()); };

  // Opens the part file as the status says: appending to what is there for a resumed
  // reply, from the start for a full one.
  auto open_part = [&](long status) -> bool {
    if (status < 200 || status > 299) return false;
    const bool resumed = status == 206;
    auto opened = open_cache_file(part, O_WRONLY | O_CREAT | (resumed ? O_APPEND : O_TRUNC));
    if (!opened) {
      failure = opened.error();
      return false;
    }
    writer.reset();
    file = std::move(*opened);
    writer.emplace(file.get());
    received = resumed ? offset : 0;
    if (!resumed) digest.reset();
    block.reserve(write_block_size);
    last_progress = Clock::now();
    return true;
  };
  request.on_status = open_part;
  request.on_body = [&](std::string_view chunk) -> bool {
    if (job.cancel->load()) {
      failure = std::string(cancelled);
      return false;
    }
    digest.update(chunk);
    block.append(chunk);
    received += chunk.size();
    // A slow download still reaches the disk at every progress event, so what the event
    // counts is in the part file, to be resumed after a crash.
    const bool progress_due = Clock::now() - last_progress > progress_interval;
    if (progress_due ? !write_through() : block.size() >= write_block_size && !write_block()) {
      return false;
    }
    if (received > total) {
      failure = "server sent more data than expected";
      return false;
    }
    pause_point("download");
    if (progress_due) {
      if (!job.quiet) emit(shell, job.product_id, "downloading", received, total, "");
      last_progress = Clock::now();
    }
    return true;
  };

  auto response = net::client().send(request);
  // Whatever was received stays in the part file, whichever way the request ended.
  const bool written = !writer || write_through();
  writer.reset();
  if (job.cancel->load()) return tl::unexpected(std::string(cancelled));
  if (failure) return tl::unexpected(*failure);
  if (!response) return tl::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected("HTTP " + net::status_text(response->status, response->reason));
  }
  if (!response->complete) return tl::unexpected(response->error);
  if (!written) return tl::unexpected(failure.value_or("cannot write the part file"));
  // An empty body never reached the status hook: the part file is still to be opened.
  if (!file.valid() && !open_part(response->status)) {
    return tl::unexpected(failure.value_or("cannot open the part file"));
  }
  if (!file.close()) return tl::unexpected(errno_text(errno));
  if (!job.quiet) emit(shell, job.product_id, "downloading", received, total, "");
  if (received != total) return tl::unexpected(std::string("connection interrupted"));
  return {};
}

tl::expected<fs::path, std::string> download(platform::Shell& shell, const DownloadJob& job) {
  auto cache = state::cache_dir();
  if (!cache) return tl::unexpected(cache.error());
  const fs::path complete = *cache / package_file_name(job.package);
  const fs::path part = *cache / part_file_name(job.package);
  // One writer per part file across processes: another product's install of the very same
  // package is waited for, and its complete file then used.
  auto writer = hold_package(job.package.sha256, *job.cancel);
  if (!writer) return tl::unexpected(writer.error());

  if (is_regular(complete)) return complete;
  remove_unless_regular(complete);

  const std::uint64_t needed = job.package.size;
  if (free_space(*cache) < space_needed(needed, 1, space_margin)) {
    return tl::unexpected("Not enough disk space: " + std::to_string(needed / 1'000'000 + 50) +
                          " MB needed.");
  }

  remove_unless_regular(part);
  Sha256 digest;  // of the bytes received for the part file
  for (int attempt = 1;; ++attempt) {
    auto offset = hash_kept_part(part, part_length(part), job, digest);
    if (!offset) return tl::unexpected(offset.error());
    auto fetched = fetch(shell, job, part, *offset, digest);
    if (fetched) break;
    // Another attempt cannot change these: the same server would send us the same way.
    if (fetched.error() == cancelled || fetched.error() == insecure_url) {
      return tl::unexpected(fetched.error());
    }
    if (attempt >= max_attempts) return tl::unexpected("Download failed: " + fetched.error());
    if (!wait_unless_cancelled(job.cancel,
                               std::chrono::milliseconds(retry_wait_unit_ms.load()) * attempt)) {
      return tl::unexpected(std::string(cancelled));
    }
  }

  if (!job.quiet) emit(shell, job.product_id, "verifying", 0, 0, "");
  std::error_code ec;
  if (!part_matches(part, job, digest)) {
    fs::remove(part, ec);
    return tl::unexpected(
        std::string("Downloaded file is corrupted (checksum mismatch). Try again."));
  }
  fs::rename(part, complete, ec);
  if (ec) return tl::unexpected(ec.message());
  return complete;
}

}  // namespace kavelo::installer
