#include <cstdlib>

#include "platform/dirs.hpp"

namespace kavelo::platform {

std::optional<std::filesystem::path> app_support_dir() {
  // The XDG base-directory rules ignore a relative value.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace kavelo::platform
