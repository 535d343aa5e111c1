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

}  // namespace kavelo::platform::macos
