/*
 * Tests the set_settings and get_settings commands through a fake launcher in a temporary home.
 * Each test checks the reply, the stored settings file and the effects on the menus and the login
 * item. Most cases send a full settings object built from the defaults with one member changed.
 * Two plain tests call sync_login_item against a fake login facility and default_install_dir
 * against real folders.
 */
#include <array>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using testing::FakeLauncher;
using testing::HomeTest;

// Starts from the serialized defaults so only the named member differs. For example,
// settings_with("theme", "light") sends every default plus theme "light".
Json settings_with(const char* member, Json value) {
  Json s = state::to_json(Settings::defaults());
  s[member] = std::move(value);
  return s;
}

// The JSON a locally raised ApiError serializes to, so tests can compare whole error objects.
Json error_object(const std::string& message) {
  return ApiError::local(message).to_json();
}

class SetSettings : public HomeTest {
 protected:
  FakeLauncher launcher;
};

TEST_F(SetSettings, ValidatesEachMemberAgainstItsAcceptedValues) {
  // Each tuple holds a member, a value, and whether the command must accept it. From these cases,
  // interval hours accepts 1, 3, 12 and 24 but not 2, 0 or 48. install_dir accepts an absolute
  // path that does not exist yet and rejects empty, tilde and relative paths. language accepts
  // "en" but not "CS" or "de".
  const std::array<std::tuple<const char*, Json, bool>, 22> cases = {{
      {"theme", "system", true},
      {"theme", "light", true},
      {"theme", "Dark", false},
      {"language", "en", true},
      {"language", "CS", false},
      {"language", "de", false},
      {"channel", "beta", true},
      {"channel", "nightly", false},
      {"check_interval_hours", 1, true},
      {"check_interval_hours", 3, true},
      {"check_interval_hours", 12, true},
      {"check_interval_hours", 24, true},
      {"check_interval_hours", 2, false},
      {"check_interval_hours", 0, false},
      {"check_interval_hours", 48, false},
      {"install_dir", "/does/not/exist/yet", true},
      {"install_dir", "", false},
      {"install_dir", "~/Applications", false},
      {"install_dir", "Applications", false},
      {"auto_update", true, true},
      {"notifications", false, true},
      {"run_in_background", false, true},
  }};
  for (const auto& [member, value, accepted] : cases) {
    SCOPED_TRACE(std::string(member) + " = " + value.dump());
    // Removed before each case so a rejected value can be shown to leave no file, whatever earlier
    // accepted cases wrote.
    std::filesystem::remove(home.data_dir() / "settings.json");
    auto reply = launcher.call("set_settings", {{"settings", settings_with(member, value)}});
    if (accepted) {
      ASSERT_TRUE(reply) << reply.error().dump();
      EXPECT_EQ((*reply)[member], value);
      // The reply must equal what was written to disk, read back and serialized the same way.
      EXPECT_EQ(state::to_json(state::read_json<Settings>(state::settings_file)), *reply);
    } else {
      ASSERT_FALSE(reply);
      // A value of the right type outside the accepted set gives one generic local error, unlike
      // the decoding errors tested below.
      EXPECT_EQ(reply.error(), error_object("invalid settings"));
      EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
    }
  }
}

TEST_F(SetSettings, AbsentMembersComeFromTheDefaultsNotFromTheStoredRecord) {
  ASSERT_TRUE(launcher.call("set_settings", {{"settings", settings_with("language", "en")}}));
  // Only theme is sent, so every other member, language included, is expected at its default
  // rather than at what the first call stored.
  auto reply = launcher.call("set_settings", {{"settings", {{"theme", "dark"}}}});
  ASSERT_TRUE(reply);
  Settings expected = Settings::defaults();
  expected.theme = "dark";
  EXPECT_EQ(*reply, state::to_json(expected));
  EXPECT_EQ(state::read_json<Settings>(state::settings_file), expected);
}

TEST_F(SetSettings, WrongTypesAreArgumentErrorsAndChangeNothing) {
  // Type mismatches fail while the argument is decoded, so the message names the argument and the
  // command before the decoder's text. For example, -1 is an integer but not an unsigned 32-bit
  // one, and 6.0 is refused even though its value is whole.
  const std::array<std::tuple<Json, const char*>, 5> cases = {{
      {settings_with("auto_update", "yes"),
       "invalid type: string, expected a boolean for member `auto_update`"},
      {settings_with("theme", nullptr), "invalid type: null, expected a string for member `theme`"},
      {settings_with("check_interval_hours", -1),
       "invalid value: integer `-1`, expected u32 for member `check_interval_hours`"},
      {settings_with("check_interval_hours", 6.0),
       "invalid type: floating point `6.0`, expected u32 for member `check_interval_hours`"},
      {Json::array(), "invalid type: sequence, expected struct Settings"},
  }};
  for (const auto& [settings, message] : cases) {
    SCOPED_TRACE(settings.dump());
    auto reply = launcher.call("set_settings", {{"settings", settings}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              Json(std::string("invalid args `settings` for command `set_settings`: ") + message));
  }
  // Checked once after all cases: no case may write the file, touch the login item or build a
  // menu.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
  EXPECT_TRUE(launcher.login_item.calls.empty());
  EXPECT_FALSE(launcher.shell.app_menu);
}

TEST_F(SetSettings, AFailedWriteIsALocalErrorWithTheFileSystemText) {
  // A directory with a child occupies the settings file's path, so the write fails and the
  // system's message becomes the error text.
  std::filesystem::create_directories(home.data_dir() / "settings.json" / "occupied");
  auto reply =
      launcher.call("set_settings", {{"settings", settings_with("launch_at_login", true)}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), error_object("Is a directory"));
  EXPECT_TRUE(launcher.login_item.calls.empty()) << "nothing further changes";
  EXPECT_FALSE(launcher.shell.app_menu);
}

TEST_F(SetSettings, RebuildsBothMenusInTheNewLanguage) {
  // The first call builds both menus in English. The second call checks that the app menu's first
  // entry and the tray menu's second entry change to the "cs" texts.
  ASSERT_TRUE(launcher.call("set_settings", {{"settings", settings_with("language", "en")}}));
  ASSERT_TRUE(launcher.shell.app_menu && launcher.shell.tray_menu);
  EXPECT_EQ(launcher.shell.app_menu->at(0).entries.at(0).text, "About KAVELO");
  EXPECT_EQ(launcher.shell.tray_menu->at(0).text, "Open KAVELO");

  ASSERT_TRUE(launcher.call("set_settings", {{"settings", settings_with("language", "cs")}}));
  EXPECT_EQ(launcher.shell.app_menu->at(0).entries.at(0).text, "O aplikaci KAVELO");
  EXPECT_EQ(launcher.shell.tray_menu->at(1).text, "Ukončit KAVELO");
}

TEST_F(SetSettings, MenuFailuresAndAMissingTrayDoNotFailTheCommand) {
  // When menu building fails, the command still succeeds and the app menu stays unset. Afterwards,
  // with no tray, only the app menu is built.
  launcher.shell.fail_menus = true;
  EXPECT_TRUE(launcher.call("set_settings", {{"settings", settings_with("language", "en")}}));
  EXPECT_FALSE(launcher.shell.app_menu) << "the old menu stays";
  launcher.shell.fail_menus = false;
  launcher.shell.tray_exists = false;
  EXPECT_TRUE(launcher.call("set_settings", {{"settings", settings_with("language", "en")}}));
  EXPECT_TRUE(launcher.shell.app_menu);
  EXPECT_FALSE(launcher.shell.tray_menu);
}

TEST_F(SetSettings, GetSettingsRepliesDefaultsAndCreatesNoFile) {
  // With no settings file, the defaults are returned and nothing is written. install_dir defaults
  // to Applications under the test home.
  auto reply = launcher.call("get_settings");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, state::to_json(Settings::defaults()));
  EXPECT_EQ((*reply)["install_dir"], (home.root() / "Applications").string());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
}

// The login item is brought into line with the setting, and left alone when it matches.
TEST(LoginItemRule, FollowsTheSettingThroughTheFacility) {
  struct Case {
    const char* what;
    bool registered;
    bool fail_query;
    bool wanted;
    std::vector<std::string> calls;
  };
  // A call happens only when the registered state and the wanted state differ. When the query
  // fails, the helper behaves as if nothing were registered, so "on" registers and "off" does
  // nothing.
  const std::array<Case, 6> cases = {{
      {"on, already registered", true, false, true, {}},
      {"off, not registered", false, false, false, {}},
      {"on, not registered", false, false, true, {"register"}},
      {"off, registered", true, false, false, {"unregister"}},
      {"on, question fails", false, true, true, {"register"}},
      {"off, question fails", true, true, false, {}},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fake::FakeLoginItem item;
    item.registered = c.registered;
    item.fail_query = c.fail_query;
    app::commands::sync_login_item(item, c.wanted);
    EXPECT_EQ(item.calls, c.calls);
  }
  platform::fake::FakeLoginItem failing;
  // fail_change makes the register call itself fail. It is still recorded exactly once, with no
  // retry.
  failing.fail_change = true;
  app::commands::sync_login_item(failing, true);  // the error is ignored
  EXPECT_EQ(failing.calls, std::vector<std::string>{"register"});
}

TEST(DefaultInstallDir, UsesTheSystemFolderOnlyWhenAProbeCanBeWritten) {
  testing::TempHome home;
  // A writable folder is returned as it is, and the probe file written to test it must be gone
  // afterwards.
  auto writable = home.root() / "Applications-system";
  std::filesystem::create_directory(writable);
  EXPECT_EQ(state::default_install_dir(writable), writable.string());
  EXPECT_TRUE(std::filesystem::is_empty(writable)) << "the probe file is removed";

  // A plain file in place of the folder, or a missing path, falls back to Applications under the
  // home root.
  auto unusable = home.root() / "not-a-folder";
  testing::write_text(unusable, "");
  EXPECT_EQ(state::default_install_dir(unusable), (home.root() / "Applications").string());
  EXPECT_EQ(state::default_install_dir(home.root() / "missing"),
            (home.root() / "Applications").string());
}

}  // namespace
}  // namespace kavelo
