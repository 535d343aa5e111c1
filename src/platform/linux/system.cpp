#include "platform/linux/system.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>

#include "platform/process.hpp"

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

// Not built yet: the installer's operations on this platform.
namespace {
tl::unexpected<std::string> pending() {
  return tl::unexpected(std::string("not available"));
}
}  // namespace
tl::expected<void, std::string> LinuxSystem::open_bundle(const std::filesystem::path&) {
  return pending();
}
tl::expected<std::string, std::string> LinuxSystem::bundle_version(const std::filesystem::path&) {
  return pending();
}
tl::expected<std::vector<std::string>, std::string> LinuxSystem::running_commands() {
  return pending();
}
tl::expected<void, std::string> LinuxSystem::ask_to_quit(const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> LinuxSystem::delete_preferences(std::string_view) {
  return pending();
}
tl::expected<std::vector<std::string>, std::string> LinuxSystem::attached_devices(
    const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> LinuxSystem::attach_image(const std::filesystem::path&,
                                                          const std::filesystem::path&) {
  return pending();
}
tl::expected<void, std::string> LinuxSystem::detach_image(std::string_view) {
  return pending();
}
tl::expected<void, std::string> LinuxSystem::copy_bundle(const std::filesystem::path&,
                                                         const std::filesystem::path&) {
  return pending();
}

}  // namespace kavelo::platform::linux_desktop
