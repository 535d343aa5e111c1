#pragma once

#include <filesystem>
#include <optional>

namespace kavelo::platform::linux_desktop {

// An XDG base folder: the variable's value when it is absolute (the rules ignore a relative
// one), else `under_home` inside the home folder; nullopt without either.
std::optional<std::filesystem::path> xdg_dir(const char* variable,
                                             const std::filesystem::path& under_home);

}  // namespace kavelo::platform::linux_desktop
