#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::platform::linux_desktop {

// Disk images here are attached by extracting them into their mount point. This record of
// which image lives at which mount point stands in for the system's list of attached images:
// it is a file, so that what a crashed run left attached is still known to the next one.
// Every change is made under a file lock and written whole to a sibling, then renamed.
class ImageAttachments {
 public:
  // The record at $XDG_CACHE_HOME/KAVELO/disk-images.json, else ~/.cache/KAVELO/...
  static tl::expected<ImageAttachments, std::string> for_user();
  explicit ImageAttachments(std::filesystem::path file) : file_(std::move(file)) {}

  struct Attachment {
    std::string image;
    std::string mount_point;
  };

  tl::expected<void, std::string> add(const std::filesystem::path& image,
                                      const std::filesystem::path& mount_point);
  tl::expected<void, std::string> remove(const std::filesystem::path& mount_point);
  // Mount points where this image is attached. Records whose mount point has gone are dropped.
  tl::expected<std::vector<std::string>, std::string> mount_points_of(
      const std::filesystem::path& image);
  tl::expected<bool, std::string> is_mount_point(const std::filesystem::path& mount_point);

 private:
  template <typename Change>
  tl::expected<void, std::string> update(Change change);

  std::filesystem::path file_;
};

// The text under which a path is recorded and compared: absolute and lexically normal.
std::string attachment_key(const std::filesystem::path& path);

}  // namespace kavelo::platform::linux_desktop
