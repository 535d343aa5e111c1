#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/system.hpp"

namespace kavelo::installer::macos {

// Fails with "Close <name> first." for the first bundle of the install directory that has a
// process running from its Contents/MacOS folder, or with the text of a failed process list.
tl::expected<void, std::string> ensure_not_running(platform::System& system,
                                                   const std::filesystem::path& install_dir,
                                                   const std::vector<std::string>& apps);

}  // namespace kavelo::installer::macos
