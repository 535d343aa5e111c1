#pragma once

#include <gtk/gtk.h>

#include <string>

#include <tl/expected.hpp>

#include "platform/menu.hpp"

namespace kavelo::shell {

class GtkShell;

// Adds the application's menu actions: "app.menu" (an item id, for the menu-event handler)
// and "app.system" (a standard command). Main thread, once.
void install_menu_actions(GtkShell& shell);

// The application menu as a menu model for the window's menu bar (owned by the caller).
tl::expected<GMenu*, std::string> build_app_menu(GtkApplication* app,
                                                 const platform::AppMenu& menu);

// The tray menu as widgets whose items go to the tray handler.
tl::expected<GtkMenu*, std::string> build_tray_menu(GtkShell& shell,
                                                    const platform::TrayMenu& menu);

}  // namespace kavelo::shell
