/*
 * Handlers for window "main". Menu and tray items route through show_main, which does nothing once
 * the window is gone. The close request rereads the settings file each time to choose between
 * closing and hiding.
 */
#include "background/window.hpp"

#include <string_view>

#include "platform/shell.hpp"
#include "state/files.hpp"

namespace kavelo::background {

void show_main(platform::Shell& shell) {
  if (!shell.has_main_window()) return;
  (void)shell.show_window();
  (void)shell.unminimise_window();
  (void)shell.focus_window();
}

void on_app_menu_item(platform::Shell& shell, const char* id) {
  std::string_view item = id;
  // Any other id returns before the window is touched or an event is sent.
  if (item != "settings" && item != "about" && item != "check") return;
  show_main(shell);
  (void)shell.emit("menu", Json(item));
}

void on_tray_item(platform::Shell& shell, const char* id) {
  std::string_view item = id;
  if (item == "open") {
    show_main(shell);
  } else if (item == "quit") {
    shell.exit(0);
  }
}

bool on_close_requested(platform::Shell& shell) {
  // A missing or damaged settings file reads as the defaults, which keep the launcher running.
  if (!state::read_json<Settings>(state::settings_file).run_in_background) return true;
  (void)shell.hide_window();
  return false;
}

}  // namespace kavelo::background
