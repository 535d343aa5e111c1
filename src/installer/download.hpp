#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "installer/busy.hpp"
#include "platform/shell.hpp"
#include "release/digest.hpp"
#include "release/manifest.hpp"

namespace kavelo::installer {

// One package to bring into the download cache.
struct DownloadJob {
  std::string product_id;
  std::string url;
  Package package;
  CancelFlag cancel;
  bool quiet = false;  // no progress events: a small file fetched on the package's behalf
};

// The cache names of a package: "<sha256>.part" while it downloads, "<sha256>.<format>" once
// it is complete and verified.
std::string part_file_name(const Package& package);
std::string package_file_name(const Package& package);

// The wait before attempt n + 1 is n times this (2, 4 and 6 s in the product); tests shorten it.
void set_retry_wait_unit(std::chrono::milliseconds unit);

// An attempt whose package body makes no progress for this long is given up and retried (60 s
// in the product); time spent on redirects and reply heads counts against it. Tests shorten it.
void set_stall_limit(std::chrono::milliseconds limit);

// The download URL rule, applied to the release's URL and again to every redirect: https
// anywhere, plain http only to this computer (127.0.0.1, localhost, [::1]).
bool download_url_allowed(const std::string& url);

// The verified package in the cache: reused when already there, otherwise downloaded to the
// part file (resuming what an earlier attempt left), checked and renamed. Up to four attempts.
// The digest is computed from the bytes as they are written; a part file kept from an earlier
// run is read back once, before its download resumes, so a finished download is never read
// again. Cache files are the launcher's own: a link, FIFO or device planted under their names
// is never followed or read but removed, and the package is fetched afresh. Cancel is
// honoured in every phase: the request, the reading back of a kept part file and the waits
// between attempts.
tl::expected<std::filesystem::path, std::string> download(platform::Shell& shell,
                                                          const DownloadJob& job);

// One request for the package from `offset` on, streamed into the part file chunk by chunk.
// `digest` covers the part file's first `offset` bytes and takes in every byte written; a
// reply that starts the package afresh starts it afresh.
tl::expected<void, std::string> fetch(platform::Shell& shell, const DownloadJob& job,
                                      const std::filesystem::path& part, std::uint64_t offset,
                                      Sha256& digest);

}  // namespace kavelo::installer
