#pragma once

#include <string>
#include <vector>

namespace kavelo::platform {

// Standard menu commands whose behaviour the window shell supplies.
enum class SystemAction {
  none,
  hide_app,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimise,
  fullscreen,
  close_window,
};

// One entry of a menu as the core describes it; the shell turns it into native widgets.
struct MenuEntry {
  enum class Kind { item, separator, system };
  Kind kind = Kind::item;
  std::string id;        // items only: reported to the menu handler when activated
  std::string text;      // items and system actions
  std::string shortcut;  // items only, such as "CmdOrCtrl+,"; empty for none
  SystemAction action = SystemAction::none;

  bool operator==(const MenuEntry&) const = default;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;

  bool operator==(const Submenu&) const = default;
};

using AppMenu = std::vector<Submenu>;
using TrayMenu = std::vector<MenuEntry>;

}  // namespace kavelo::platform
