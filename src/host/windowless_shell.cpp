/*
 * Window and menu calls only record their argument and succeed; nothing is drawn.
 */
#include "host/windowless_shell.hpp"

#include <string>

#include "common/identity.hpp"

namespace kavelo::host {

platform::Status WindowlessShell::show_window() {
  window_visible_ = true;
  return {};
}

platform::Status WindowlessShell::hide_window() {
  window_visible_ = false;
  return {};
}

platform::Status WindowlessShell::set_app_menu(const platform::AppMenu& menu) {
  app_menu_ = menu;
  return {};
}

bool WindowlessShell::has_tray(std::string_view id) {
  // Only the main tray label counts as a tray, so set_tray_menu refuses any other id with a text
  // naming it.
  return id == identity::main_tray;
}

platform::Status WindowlessShell::set_tray_menu(std::string_view id,
                                                const platform::TrayMenu& menu) {
  if (!has_tray(id)) return tl::unexpected(std::string("no tray icon ") + std::string(id));
  tray_menu_ = menu;
  return {};
}

}  // namespace kavelo::host
