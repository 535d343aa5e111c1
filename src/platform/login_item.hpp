#pragma once

#include <string>

#include <tl/expected.hpp>

namespace kavelo::platform {

// The per-user login item that starts the launcher with "--hidden".
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual tl::expected<bool, std::string> is_registered() = 0;
  virtual tl::expected<void, std::string> register_item() = 0;
  virtual tl::expected<void, std::string> unregister_item() = 0;
};

}  // namespace kavelo::platform
