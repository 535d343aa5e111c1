/*
 * Declares the Linux desktop System. Several of its operations word their failures as failed runs
 * of plutil, defaults, hdiutil or ditto. Disk images are attached by extracting them into
 * launcher-owned mnt- folders under the cache and recording each mount point.
 */
#pragma once

#include "platform/system.hpp"

namespace kavelo::platform::linux_desktop {

class LinuxSystem final : public System {
 public:
  tl::expected<std::string, std::string> computer_name() override;
  tl::expected<void, std::string> open_url(std::string_view url) override;
  tl::expected<void, std::string> open_bundle(const std::filesystem::path& bundle) override;
  tl::expected<std::string, std::string> bundle_version(
      const std::filesystem::path& bundle) override;
  tl::expected<std::vector<std::string>, std::string> running_commands() override;
  tl::expected<void, std::string> ask_to_quit(const std::filesystem::path& bundle) override;
  tl::expected<void, std::string> delete_preferences(std::string_view domain) override;
  tl::expected<std::vector<std::string>, std::string> attached_devices(
      const std::filesystem::path& image) override;
  tl::expected<void, std::string> attach_image(const std::filesystem::path& image,
                                               const std::filesystem::path& mount_point) override;
  // The argument is taken as a mount point and is detached only if the record lists it and it is
  // one of the launcher's own mnt- folders.
  tl::expected<void, std::string> detach_image(std::string_view device_or_mount_point) override;
  tl::expected<void, std::string> copy_bundle(const std::filesystem::path& source,
                                              const std::filesystem::path& destination) override;
};

}  // namespace kavelo::platform::linux_desktop
