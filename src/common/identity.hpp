#pragma once

#include <string_view>

// The launcher's fixed identity. The platform words are constants of the system,
// whatever the build host is: catalogs and servers see a macOS arm64 launcher.
namespace kavelo::identity {

inline constexpr std::string_view product_name = "KAVELO";
inline constexpr std::string_view version = "0.11.0";
inline constexpr std::string_view bundle_id = "cz.kavelo.launcher";
inline constexpr std::string_view os = "macos";
inline constexpr std::string_view arch = "arm64";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view main_tray = "main";

}  // namespace kavelo::identity
