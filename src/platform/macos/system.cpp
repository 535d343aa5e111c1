#include "platform/macos/system.hpp"

namespace kavelo::platform::macos {

tl::expected<std::string, std::string> MacSystem::computer_name() {
  // The exit status is not examined: what the tool printed is the answer.
  auto ran = runner_.run({"scutil", "--get", "ComputerName"});
  if (!ran) return tl::unexpected(ran.error());
  return std::move(ran->output);
}

tl::expected<void, std::string> MacSystem::open_url(std::string_view url) {
  auto ran = runner_.run({"open", std::string(url)});
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

// Not built yet: the installer's operations on this platform.
namespace {
tl::unexpected<std::string> pending() {
  return tl::unexpected(std::string("not available"));
}
}  // namespace
tl::expected<void, std::string> MacSystem::open_bundle(const std::filesystem::path&) {
  return pending();
}
tl::expected<std::string, std::string> MacSystem::bundle_version(const std::filesystem::path&) {
  return pending();
}
tl::expected<std::vector<std::string>, std::string> MacSystem::running_commands() {
  return pending();
}
tl::expected<void, std::string> MacSystem::ask_to_quit(const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> MacSystem::delete_preferences(std::string_view) {
  return pending();
}
tl::expected<std::vector<std::string>, std::string> MacSystem::attached_devices(
    const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> MacSystem::attach_image(const std::filesystem::path&,
                                                        const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> MacSystem::detach_image(std::string_view) {
  return pending();
}
tl::expected<void, std::string> MacSystem::copy_bundle(const std::filesystem::path&,
                                                       const std::filesystem::path&) {
  return pending();
}

}  // namespace kavelo::platform::macos
