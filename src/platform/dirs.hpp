#pragma once

#include <filesystem>
#include <optional>

namespace kavelo::platform {

// The user's home: $HOME, else the user database. nullopt when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The per-user application-support folder (macOS: ~/Library/Application Support;
// Linux: $XDG_DATA_HOME, else ~/.local/share). nullopt without a home.
std::optional<std::filesystem::path> app_support_dir();

}  // namespace kavelo::platform
