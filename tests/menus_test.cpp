/*
 * Checks the menus the background module builds for each language. Czech text comes only for the
 * exact code "cs" and English for any other, including "CS" and the empty string. It also checks
 * the ids, shortcut and system action that particular items carry, and that the argument-less
 * builders follow the language saved in the settings file. Menus are compared as flat lists of
 * labels, with each separator shown as a dash.
 */
#include <gtest/gtest.h>

#include "background/menus.hpp"
#include "state/files.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using platform::MenuEntry;
using platform::SystemAction;

// Flattens a menu's entries into their labels, writing "-" for each separator, so a whole menu
// compares as one vector and a misplaced separator shows up in the diff.
std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.kind == MenuEntry::Kind::separator ? "-" : e.text);
  return out;
}

TEST(Menus, CzechForExactlyCsEnglishOtherwise) {
  auto cs = background::app_menu_for("cs");
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].title, "KAVELO");
  EXPECT_EQ(texts(cs[0].entries),
            (std::vector<std::string>{"O aplikaci KAVELO", "-", "Nastavení…",
                                      "Zkontrolovat aktualizace", "-", "Skrýt KAVELO",
                                      "Skrýt ostatní", "Zobrazit vše", "-", "Ukončit KAVELO"}));
  EXPECT_EQ(cs[1].title, "Úpravy");
  EXPECT_EQ(texts(cs[1].entries), (std::vector<std::string>{"Zpět", "Znovu", "-", "Vyjmout",
                                                            "Kopírovat", "Vložit", "Vybrat vše"}));
  EXPECT_EQ(cs[2].title, "Okno");
  EXPECT_EQ(texts(cs[2].entries),
            (std::vector<std::string>{"Minimalizovat", "Celá obrazovka", "Zavřít okno"}));

  // Only the exact lowercase code selects Czech: "CS" and the empty string fall back to English
  // just as "de" does, and the streamed language names the failing iteration.
  for (const char* language : {"en", "de", "CS", ""}) {
    auto en = background::app_menu_for(language);
    EXPECT_EQ(
        texts(en[0].entries),
        (std::vector<std::string>{"About KAVELO", "-", "Settings…", "Check for Updates", "-",
                                  "Hide KAVELO", "Hide Others", "Show All", "-", "Quit KAVELO"}))
        << language;
    EXPECT_EQ(en[1].title, "Edit");
    EXPECT_EQ(en[2].title, "Window");
    EXPECT_EQ(texts(en[2].entries),
              (std::vector<std::string>{"Minimize", "Enter Full Screen", "Close Window"}));
  }
}

TEST(Menus, ItemsCarryTheirIdsAndTheSettingsShortcut) {
  const auto menu = background::app_menu_for("en");
  const auto& app = menu[0].entries;
  EXPECT_EQ(app[0].id, "about");
  EXPECT_EQ(app[2].id, "settings");
  EXPECT_EQ(app[2].shortcut, "CmdOrCtrl+,");
  EXPECT_EQ(app[3].id, "check");
  // The last entry of the app menu is checked by its system action rather than by an id.
  EXPECT_EQ(app[9].action, SystemAction::quit);
  // The ellipsis is the single character U+2026.
  EXPECT_EQ(app[2].text, "Settings\u2026");

  auto tray = background::tray_menu_for("cs");
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[0].id, "open");
  EXPECT_EQ(tray[0].text, "Otevřít KAVELO");
  EXPECT_EQ(tray[1].id, "quit");
  EXPECT_EQ(tray[1].text, "Ukončit KAVELO");
}

TEST(Menus, BuildersReadTheStoredLanguage) {
  testing::TempHome home;
  // TempHome starts with no settings file, so the builder falls back to the default language.
  EXPECT_EQ(background::tray_menu()[0].text, "Otevřít KAVELO");  // default language is Czech
  Settings s = Settings::defaults();
  s.language = "en";
  ASSERT_TRUE(state::write_json(state::settings_file, s));
  // The builders take no language argument and follow a settings file written after their first
  // call.
  EXPECT_EQ(background::tray_menu()[0].text, "Open KAVELO");
  EXPECT_EQ(background::app_menu()[0].entries[0].text, "About KAVELO");
}

}  // namespace
}  // namespace kavelo
