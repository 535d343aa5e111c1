#pragma once

#include <string_view>

#include "platform/menu.hpp"

namespace kavelo::background {

// The application menu and the tray menu in the language stored in the settings:
// Czech for exactly "cs", English for anything else. Read afresh at each build so that
// a rebuild after storing settings follows the new language.
platform::AppMenu app_menu();
platform::TrayMenu tray_menu();

platform::AppMenu app_menu_for(std::string_view language);
platform::TrayMenu tray_menu_for(std::string_view language);

}  // namespace kavelo::background

namespace kavelo::platform {
class Shell;
}

namespace kavelo::background {

// Installs freshly built application and tray menus. A menu that cannot be built or
// installed leaves the previous one in place; the tray is skipped when it does not exist.
void rebuild_menus(platform::Shell& shell);

}  // namespace kavelo::background
