#pragma once

#include <filesystem>

#include "platform/login_item.hpp"

namespace kavelo::platform::linux_desktop {

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/kavelo.desktop, that starts
// the given program with "--hidden".
class AutostartLoginItem final : public LoginItem {
 public:
  explicit AutostartLoginItem(std::filesystem::path program);

  tl::expected<bool, std::string> is_registered() override;
  tl::expected<void, std::string> register_item() override;
  tl::expected<void, std::string> unregister_item() override;

 private:
  std::filesystem::path program_;
};

}  // namespace kavelo::platform::linux_desktop
