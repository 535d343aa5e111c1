#pragma once

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace kavelo::platform::macos {

// The system operations by the macOS tools, each started with exactly the arguments the
// operation needs. Compiled everywhere; tested here with a recording runner.
class MacSystem final : public System {
 public:
  explicit MacSystem(ProcessRunner& runner) : runner_(runner) {}

  // `scutil --get ComputerName`; the tool's output as it is (callers trim and check it).
  tl::expected<std::string, std::string> computer_name() override;
  // `open URL`, waiting for the tool, which returns once the URL is handed over.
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
  tl::expected<void, std::string> detach_image(std::string_view device_or_mount_point) override;
  tl::expected<void, std::string> copy_bundle(const std::filesystem::path& source,
                                              const std::filesystem::path& destination) override;

 private:
  ProcessRunner& runner_;
};

}  // namespace kavelo::platform::macos
