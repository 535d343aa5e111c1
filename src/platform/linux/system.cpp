#include "platform/linux/system.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "common/identity.hpp"
#include "common/tree_removal.hpp"
#include "platform/dirs.hpp"
#include "platform/linux/bundle_plist.hpp"
#include "platform/linux/bundle_process.hpp"
#include "platform/linux/dirs.hpp"
#include "platform/linux/image_attachments.hpp"
#include "platform/linux/image_extract.hpp"
#include "platform/linux/tree_ops.hpp"
#include "platform/process.hpp"
#include "platform/shared_names.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

// PRETTY_HOSTNAME of /etc/machine-info, the closest thing to macOS's ComputerName.
std::string pretty_hostname() {
  std::ifstream in("/etc/machine-info");
  std::string line;
  const std::string key = "PRETTY_HOSTNAME=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::string> LinuxSystem::computer_name() {
  if (std::string pretty = pretty_hostname(); !pretty.empty()) return pretty;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return tl::unexpected(std::string("no host name"));
  return std::string(host);
}

tl::expected<void, std::string> LinuxSystem::open_url(std::string_view url) {
  // xdg-open honours $BROWSER, so a test can stand in for the browser. With $BROWSER it runs
  // the browser itself and returns only when that ends, so it is not waited for.
  return start_detached({"xdg-open", std::string(url)});
}

namespace {

// Operations that stand for a macOS tool word their failures as that tool's failed run.
tl::unexpected<std::string> tool_failed(const char* tool, const std::string& reason) {
  return tl::unexpected(std::string(tool) + " failed: " + reason);
}

}  // namespace

tl::expected<void, std::string> LinuxSystem::open_bundle(const std::filesystem::path& bundle) {
  return start_bundle(bundle);
}

tl::expected<std::string, std::string> LinuxSystem::bundle_version(
    const std::filesystem::path& bundle) {
  auto version = bundle_info_string(bundle, "CFBundleShortVersionString");
  if (!version) return tool_failed("plutil", version.error());
  return version;
}

tl::expected<std::vector<std::string>, std::string> LinuxSystem::running_commands() {
  return process_command_lines();
}

tl::expected<void, std::string> LinuxSystem::ask_to_quit(const std::filesystem::path& bundle) {
  // Spelled as open_bundle spells the program's path, which is how it shows in /proc.
  const auto prefix = std::filesystem::absolute(bundle) / "Contents" / "MacOS";
  terminate_processes_starting_with(prefix.string() + "/");
  return {};
}

tl::expected<void, std::string> LinuxSystem::delete_preferences(std::string_view domain) {
  // The caller checks the domain; this is the last guard before a recursive removal.
  if (domain.empty() || domain == "." || domain.find('/') != std::string_view::npos ||
      domain.find("..") != std::string_view::npos || domain.find('\0') != std::string_view::npos ||
      shared_preference_domain(domain)) {
    return tool_failed("defaults", "Unsafe domain name " + std::string(domain));
  }
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return tool_failed("defaults", "no home directory");
  const auto path = *config / domain;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return tool_failed("defaults", "Domain " + std::string(domain) + " not found.");
  }
  if (auto removed = files::remove_tree(path); !removed)
    return tool_failed("defaults", removed.error());
  return {};
}

namespace {

// Where the launcher makes its mount points: its download cache, $XDG_DATA_HOME/KAVELO/cache.
std::optional<std::filesystem::path> mount_root() {
  auto base = app_support_dir();
  if (!base) return std::nullopt;
  return std::filesystem::absolute(*base / identity::product_name / "cache").lexically_normal();
}

// A folder this layer may fill with an image and empty again: named "mnt-..." directly inside
// the mount root, and a folder of its own there when it exists (not a link). The record of
// attachments is a user file, so what it names is checked against this, never trusted.
bool own_mount_point(const std::filesystem::path& mount_point) {
  auto root = mount_root();
  if (!root) return false;
  const auto normal = std::filesystem::absolute(mount_point).lexically_normal();
  if (normal.parent_path() != *root || !normal.filename().string().starts_with("mnt-")) {
    return false;
  }
  std::error_code ec;
  const auto type = std::filesystem::symlink_status(normal, ec).type();
  return type == std::filesystem::file_type::directory ||
         type == std::filesystem::file_type::not_found;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> LinuxSystem::attached_devices(
    const std::filesystem::path& image) {
  auto record = ImageAttachments::for_user();
  if (!record) return tool_failed("hdiutil", record.error());
  auto found = record->mount_points_of(image);
  if (!found) return tool_failed("hdiutil", found.error());
  std::erase_if(*found,
                [](const std::string& mount_point) { return !own_mount_point(mount_point); });
  return found;
}

tl::expected<void, std::string> LinuxSystem::attach_image(
    const std::filesystem::path& image, const std::filesystem::path& mount_point) {
  auto record = ImageAttachments::for_user();
  if (!record) return tool_failed("hdiutil", record.error());
  if (!own_mount_point(mount_point)) {
    return tool_failed("hdiutil", mount_point.string() + ": not a mount point of the launcher");
  }
  if (::access(image.c_str(), R_OK) != 0) {
    return tool_failed("hdiutil", image.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  std::filesystem::create_directories(mount_point, ec);
  if (ec) return tool_failed("hdiutil", mount_point.string() + ": " + ec.message());
  // Recorded before anything is extracted, so that a crash part-way leaves a known
  // attachment for the next run to detach.
  if (auto added = record->add(image, mount_point); !added) {
    return tool_failed("hdiutil", added.error());
  }
  if (auto extracted = extract_image(image, mount_point); !extracted) {
    if (files::empty_folder(mount_point)) (void)record->remove(mount_point);
    return tool_failed("hdiutil", extracted.error());
  }
  return {};
}

tl::expected<void, std::string> LinuxSystem::detach_image(std::string_view device_or_mount_point) {
  auto record = ImageAttachments::for_user();
  if (!record) return tool_failed("hdiutil", record.error());
  const std::filesystem::path mount_point(device_or_mount_point);
  // Only a tree this layer extracted, in a folder of its own, is ever removed here.
  auto known = record->is_mount_point(mount_point);
  if (!known) return tool_failed("hdiutil", known.error());
  if (!*known || !own_mount_point(mount_point)) {
    return tool_failed("hdiutil", std::string(device_or_mount_point) + ": no image is attached");
  }
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(mount_point, ec))) {
    if (auto emptied = files::empty_folder(mount_point); !emptied) {
      return tool_failed("hdiutil", emptied.error());
    }
  }
  if (auto removed = record->remove(mount_point); !removed) {
    return tool_failed("hdiutil", removed.error());
  }
  return {};
}

tl::expected<void, std::string> LinuxSystem::copy_bundle(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination) {
  // A bundle in one of this layer's mount points is an extracted tree of its own, which the
  // detach would remove anyway: where the destination is on the same file system it is moved
  // there by one rename instead of copied. Across file systems, or when the rename fails for
  // any other reason, it is copied, with the copy's own errors.
  if (own_mount_point(source.parent_path()) && move_tree(source, destination)) return {};
  if (auto copied = copy_tree(source, destination); !copied) {
    return tool_failed("ditto", copied.error());
  }
  return {};
}

}  // namespace kavelo::platform::linux_desktop
