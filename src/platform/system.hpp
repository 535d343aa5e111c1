#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::platform {

// What the macOS system tools do for the launcher. Every failure is a text the user may see;
// operations that stand for one tool word it as a failed run of that tool would be worded
// ("<tool>: <system error>" when it cannot start, "<tool> failed: <its error output>").
class System {
 public:
  virtual ~System() = default;
  // The user-visible name of this computer.
  virtual tl::expected<std::string, std::string> computer_name() = 0;
  // Hands a URL to the user's default application for it and waits until it is handed over.
  virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;

  // Starts the application bundle at this path as the user would (`open B`) and returns once
  // it is started; the application runs on by itself.
  virtual tl::expected<void, std::string> open_bundle(const std::filesystem::path& bundle) = 0;
  // The bundle's CFBundleShortVersionString from Contents/Info.plist.
  virtual tl::expected<std::string, std::string> bundle_version(
      const std::filesystem::path& bundle) = 0;
  // The full command line of every running process, one text each (`ps -axo command=`).
  virtual tl::expected<std::vector<std::string>, std::string> running_commands() = 0;
  // Asks the application at this bundle path to quit and does not wait for it.
  virtual tl::expected<void, std::string> ask_to_quit(const std::filesystem::path& bundle) = 0;
  // Deletes a preference domain (`defaults delete D`).
  virtual tl::expected<void, std::string> delete_preferences(std::string_view domain) = 0;

  // Disk images. The devices (or mount points) where this image is attached now.
  virtual tl::expected<std::vector<std::string>, std::string> attached_devices(
      const std::filesystem::path& image) = 0;
  // Attaches the image read-only at the mount point, unseen by the user's desktop.
  virtual tl::expected<void, std::string> attach_image(
      const std::filesystem::path& image, const std::filesystem::path& mount_point) = 0;
  // Detaches whatever is attached at this device or mount point, even when it is in use.
  virtual tl::expected<void, std::string> detach_image(std::string_view device_or_mount_point) = 0;
  // Copies a bundle with its links, modes and times (`ditto S D`).
  virtual tl::expected<void, std::string> copy_bundle(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination) = 0;
};

}  // namespace kavelo::platform
