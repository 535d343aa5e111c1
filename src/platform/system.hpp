#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::platform {

// What the macOS system tools do for the launcher. Later operations (bundles, disk images,
// processes, preferences) join this interface as the parts that use them are built.
class System {
 public:
  virtual ~System() = default;
  // The user-visible name of this computer.
  virtual tl::expected<std::string, std::string> computer_name() = 0;
  // Hands a URL to the user's default application for it and waits until it is handed over.
  virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace kavelo::platform
