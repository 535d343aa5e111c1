/*
 * Builds the application and tray menus in Czech or English and installs them on the shell. One
 * table of texts per language feeds small entry builders. The `_for` functions take an explicit
 * language; the parameterless ones read it from the settings on each call. `rebuild_menus`
 * installs both menus and touches the tray only if it exists.
 */
#include "background/menus.hpp"

#include "common/identity.hpp"
#include "platform/shell.hpp"
#include "state/files.hpp"

namespace kavelo::background {
namespace {

using platform::MenuEntry;
using platform::SystemAction;

// Aggregate-initialised by position, so `czech` and `english` must list their texts in exactly
// this field order.
struct Texts {
  const char* about;
  const char* settings;
  const char* check;
  const char* hide;
  const char* hide_others;
  const char* show_all;
  const char* quit;
  const char* edit;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* window;
  const char* minimise;
  const char* fullscreen;
  const char* close_window;
  const char* open;
};

constexpr Texts czech = {
    "O aplikaci KAVELO",
    "Nastavení…",
    "Zkontrolovat aktualizace",
    "Skrýt KAVELO",
    "Skrýt ostatní",
    "Zobrazit vše",
    "Ukončit KAVELO",
    "Úpravy",
    "Zpět",
    "Znovu",
    "Vyjmout",
    "Kopírovat",
    "Vložit",
    "Vybrat vše",
    "Okno",
    "Minimalizovat",
    "Celá obrazovka",
    "Zavřít okno",
    "Otevřít KAVELO",
};

constexpr Texts english = {
    "About KAVELO",
    "Settings…",
    "Check for Updates",
    "Hide KAVELO",
    "Hide Others",
    "Show All",
    "Quit KAVELO",
    "Edit",
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Window",
    "Minimize",
    "Enter Full Screen",
    "Close Window",
    "Open KAVELO",
};

// Only the exact string "cs" selects Czech; "cs-CZ", an empty string and anything else get
// English.
const Texts& texts_for(std::string_view language) {
  return language == "cs" ? czech : english;
}

// Items carry an id that identifies the chosen entry and an optional shortcut; system entries
// carry an action instead and have no id.
MenuEntry item(const char* id, const char* text, const char* shortcut = "") {
  return {MenuEntry::Kind::item, id, text, shortcut, SystemAction::none};
}
MenuEntry separator() {
  return {MenuEntry::Kind::separator, "", "", "", SystemAction::none};
}
MenuEntry system(SystemAction action, const char* text) {
  return {MenuEntry::Kind::system, "", text, "", action};
}

std::string stored_language() {
  return state::read_json<Settings>(state::settings_file).language;
}

}  // namespace

platform::AppMenu app_menu_for(std::string_view language) {
  const Texts& t = texts_for(language);
  // The first menu's title "KAVELO" is not translated; only "about", "settings" and "check" are
  // plain items, and the rest are system actions.
  return {
      {"KAVELO",
       {item("about", t.about), separator(), item("settings", t.settings, "CmdOrCtrl+,"),
        item("check", t.check), separator(), system(SystemAction::hide_app, t.hide),
        system(SystemAction::hide_others, t.hide_others),
        system(SystemAction::show_all, t.show_all), separator(),
        system(SystemAction::quit, t.quit)}},
      {t.edit,
       {system(SystemAction::undo, t.undo), system(SystemAction::redo, t.redo), separator(),
        system(SystemAction::cut, t.cut), system(SystemAction::copy, t.copy),
        system(SystemAction::paste, t.paste), system(SystemAction::select_all, t.select_all)}},
      {t.window,
       {system(SystemAction::minimise, t.minimise), system(SystemAction::fullscreen, t.fullscreen),
        system(SystemAction::close_window, t.close_window)}},
  };
}

platform::TrayMenu tray_menu_for(std::string_view language) {
  const Texts& t = texts_for(language);
  // Here "quit" is a plain item with an id, unlike the application menu's system quit action.
  return {item("open", t.open), item("quit", t.quit)};
}

platform::AppMenu app_menu() {
  return app_menu_for(stored_language());
}

platform::TrayMenu tray_menu() {
  return tray_menu_for(stored_language());
}

}  // namespace kavelo::background

namespace kavelo::background {

void rebuild_menus(platform::Shell& shell) {
  (void)shell.set_app_menu(app_menu());
  // Without this check the tray menu would be set on a tray that does not exist.
  if (shell.has_tray(identity::main_tray)) {
    (void)shell.set_tray_menu(identity::main_tray, tray_menu());
  }
}

}  // namespace kavelo::background
