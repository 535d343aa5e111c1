#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/tree_removal.hpp"
#include "platform/linux/tree_ops.hpp"
#include "platform/system.hpp"

namespace kavelo::testing {

// The system operations over plain folders, for in-process installer tests on a machine
// without disk images: a "disk image" is a file holding the path of a folder, attached by
// copying that folder to the mount point (keeping modes, as the Linux layer's images do);
// detaching removes the copy. Processes are the command lines the test lists; everything
// asked of the system is recorded.
class FolderImageSystem final : public platform::System {
 public:
  std::vector<std::string> commands;  // what running_commands answers
  std::string version = "1.0.0";      // what bundle_version answers
  // Called before an image is attached (on the placement's thread); a test may hold it there.
  std::function<void(const std::filesystem::path& image, const std::filesystem::path& mount)>
      before_attach;

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  tl::expected<std::string, std::string> computer_name() override { return "Test"; }
  tl::expected<void, std::string> open_url(std::string_view) override { return {}; }
  tl::expected<void, std::string> open_bundle(const std::filesystem::path& bundle) override {
    record("open " + bundle.string());
    return {};
  }
  tl::expected<std::string, std::string> bundle_version(const std::filesystem::path& b) override {
    record("version " + b.string());
    return version;
  }
  tl::expected<std::vector<std::string>, std::string> running_commands() override {
    std::lock_guard lock(mutex_);
    return commands;
  }
  tl::expected<void, std::string> ask_to_quit(const std::filesystem::path& bundle) override {
    record("quit " + bundle.string());
    std::lock_guard lock(mutex_);
    std::erase_if(commands, [&](const std::string& line) {
      return line.starts_with(bundle.string() + "/Contents/MacOS/");
    });
    return {};
  }
  tl::expected<void, std::string> delete_preferences(std::string_view domain) override {
    record("defaults delete " + std::string(domain));
    return {};
  }
  tl::expected<std::vector<std::string>, std::string> attached_devices(
      const std::filesystem::path&) override {
    return std::vector<std::string>{};
  }
  tl::expected<void, std::string> attach_image(const std::filesystem::path& image,
                                               const std::filesystem::path& mount) override {
    record("attach");
    if (before_attach) before_attach(image, mount);
    std::ifstream in(image);
    std::string folder;
    std::getline(in, folder);
    if (auto copied = platform::linux_desktop::copy_tree(folder, mount); !copied) {
      return tl::unexpected("hdiutil failed: " + copied.error());
    }
    return {};
  }
  tl::expected<void, std::string> detach_image(std::string_view mount) override {
    record("detach");
    (void)files::empty_folder(mount);
    return {};
  }
  tl::expected<void, std::string> copy_bundle(const std::filesystem::path& source,
                                              const std::filesystem::path& dest) override {
    record("copy " + source.filename().string());
    if (auto copied = platform::linux_desktop::copy_tree(source, dest); !copied) {
      return tl::unexpected("ditto failed: " + copied.error());
    }
    return {};
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace kavelo::testing
