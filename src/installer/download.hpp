#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "installer/busy.hpp"
#include "platform/shell.hpp"
#include "release/manifest.hpp"

namespace kavelo::installer {

// One package to bring into the download cache.
struct DownloadJob {
  std::string product_id;
  std::string url;
  Package package;
  CancelFlag cancel;
};

// The cache names of a package: "<sha256>.part" while it downloads, "<sha256>.<format>" once
// it is complete and verified.
std::string part_file_name(const Package& package);
std::string package_file_name(const Package& package);

// The wait before attempt n + 1 is n times this (2, 4 and 6 s in the product); tests shorten it.
void set_retry_wait_unit(std::chrono::milliseconds unit);

// The verified package in the cache: reused when already there, otherwise downloaded to the
// part file (resuming what an earlier attempt left), checked and renamed. Up to four attempts.
tl::expected<std::filesystem::path, std::string> download(platform::Shell& shell,
                                                          const DownloadJob& job);

// One request for the package from `offset` on, streamed into the part file chunk by chunk.
tl::expected<void, std::string> fetch(platform::Shell& shell, const DownloadJob& job,
                                      const std::filesystem::path& part, std::uint64_t offset);

// "404 Not Found": the status code and its standard reason.
std::string status_line(long status);

}  // namespace kavelo::installer
