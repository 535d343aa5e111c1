#include <algorithm>
#include <array>

#include "platform/shared_names.hpp"

namespace kavelo::platform {
namespace {

using namespace std::string_view_literals;

// The application-support folder here is $XDG_DATA_HOME (~/.local/share), which the whole
// desktop shares: the names the freedesktop.org specifications give there, and those GNOME
// and KDE keep their own data under.
constexpr std::array data_names = {
    "applications"sv,
    "backgrounds"sv,
    "color"sv,
    "dbus-1"sv,
    "desktop-directories"sv,
    "flatpak"sv,
    "fonts"sv,
    "gnome-settings-daemon"sv,
    "gnome-shell"sv,
    "gvfs-metadata"sv,
    "icc"sv,
    "icons"sv,
    "keyrings"sv,
    "kwalletd"sv,
    "mime"sv,
    "nautilus"sv,
    "plasma"sv,
    "recently-used.xbel"sv,
    "sounds"sv,
    "systemd"sv,
    "themes"sv,
    "Trash"sv,
    "xorg"sv,
};

// Preferences live in $XDG_CONFIG_HOME (~/.config). Only names that pass the domain rule
// (a dot, letters, digits and "-") can reach this list.
constexpr std::array preference_names = {
    "environment.d"sv,  "gtk-2.0"sv,        "gtk-3.0"sv,        "gtk-4.0"sv,
    "kde.org"sv,        "mimeapps.list"sv,  "monitors.xml"sv,   "QtProject.conf"sv,
    "Trolltech.conf"sv, "user-dirs.conf"sv, "user-dirs.dirs"sv, "user-dirs.locale"sv,
};

bool listed(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool shared_data_name(std::string_view name) {
  return listed(data_names, name);
}

bool shared_preference_domain(std::string_view domain) {
  // Desktops keep their own default applications as "<desktop>-mimeapps.list".
  return listed(preference_names, domain) || domain.ends_with("-mimeapps.list");
}

}  // namespace kavelo::platform
