#pragma once

#include "platform/system.hpp"

namespace kavelo::platform::linux_desktop {

class LinuxSystem final : public System {
 public:
  tl::expected<std::string, std::string> computer_name() override;
  tl::expected<void, std::string> open_url(std::string_view url) override;
};

}  // namespace kavelo::platform::linux_desktop
