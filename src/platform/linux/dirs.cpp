/*
 * Resolves per-user XDG base folders: an absolute environment value wins, else the given subfolder
 * of home_dir(); app_support_dir uses XDG_DATA_HOME, falling back to ~/.local/share.
 */
#include "platform/linux/dirs.hpp"

#include <cstdlib>

#include "platform/dirs.hpp"

namespace kavelo::platform {

namespace linux_desktop {

std::optional<std::filesystem::path> xdg_dir(const char* variable,
                                             const std::filesystem::path& under_home) {
  // The XDG base-directory rules ignore a relative value.
  if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  auto home = home_dir();
  // Without a home folder there is nothing to fall back to.
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace linux_desktop

std::optional<std::filesystem::path> app_support_dir() {
  return linux_desktop::xdg_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

}  // namespace kavelo::platform
