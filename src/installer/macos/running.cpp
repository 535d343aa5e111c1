/*
 * Refuses an install while any listed bundle is running, by matching each running command line
 * against the path of that bundle's executables folder.
 */
#include "installer/macos/running.hpp"

namespace kavelo::installer::macos {

tl::expected<void, std::string> ensure_not_running(platform::System& system,
                                                   const std::filesystem::path& install_dir,
                                                   const std::vector<std::string>& apps) {
  auto commands = system.running_commands();
  if (!commands) return tl::unexpected(commands.error());
  for (const std::string& app : apps) {
    // Example: /Applications and Foo.app give the prefix /Applications/Foo.app/Contents/MacOS/.
    const std::string prefix = (install_dir / app).string() + "/Contents/MacOS/";
    for (const std::string& line : *commands) {
      if (!line.starts_with(prefix)) continue;
      std::string_view name = app;
      // Strips ".app" for the message, so Foo.app yields "Close Foo first."
      if (name.ends_with(".app")) name.remove_suffix(4);
      return tl::unexpected("Close " + std::string(name) + " first.");
    }
  }
  return {};
}

}  // namespace kavelo::installer::macos
