/*
 * Tests the deep-link parser, the handlers that turn accepted links, menu choices and tray choices
 * into window and interface effects, and the close handler's run-in-background rule. Each test
 * drives a fake shell and then reads its window_visible flag, its recorded (name, payload) events
 * and its exit code.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "background/deep_link.hpp"
#include "background/window.hpp"
#include "platform/fake/shell.hpp"
#include "state/files.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using background::DeepLink;

// The table fixes the accepted forms. The scheme is followed by "//", then app or update, then one
// id of at most 40 characters, with trailing slashes ignored. A 41st character, an uppercase
// letter, a second segment, a query, dots, percent escapes, spaces or a newline each refuse the
// link.
TEST(DeepLink, AcceptsOnlyTheTwoFormsWithASafeId) {
  const std::string forty(40, 'a');
  // The count 19 must equal the number of rows. More rows fail to compile, and fewer leave default
  // rows of an empty url expecting nullopt.
  const std::array<std::tuple<std::string, std::optional<DeepLink>>, 19> cases = {{
      {"kavelo://app/designer-2", DeepLink{"app", "designer-2"}},
      {"kavelo://update/designer-2///", DeepLink{"update", "designer-2"}},
      {"kavelo://app/" + forty, DeepLink{"app", forty}},
      {"kavelo://app/" + forty + "a", std::nullopt},
      {"kavelo://update/", std::nullopt},
      {"kavelo://app", std::nullopt},
      {"kavelo://app/Designer", std::nullopt},
      {"kavelo://app/a/b", std::nullopt},
      {"kavelo://open/designer", std::nullopt},
      // The scheme is case-insensitive; action and id are not.
      {"KAVELO://app/designer", DeepLink{"app", "designer"}},
      {"Kavelo://update/designer/", DeepLink{"update", "designer"}},
      {"KAVELO://APP/designer", std::nullopt},
      {"kavelox://app/designer", std::nullopt},
      {"kavelo://app/a?x=1", std::nullopt},
      {"kavelo://app/..", std::nullopt},
      {"kavelo://app/%2e%2e", std::nullopt},
      {"kavelo://app/a;rm -rf ~", std::nullopt},
      {"kavelo:app/designer", std::nullopt},
      {"kavelo://app/x\ny", std::nullopt},
  }};
  for (const auto& [url, expected] : cases) {
    // Streaming the url names the failing row in the report.
    EXPECT_EQ(background::parse_link(url), expected) << url;
  }
}

TEST(DeepLink, AcceptedLinkShowsTheWindowAndTellsTheInterface) {
  platform::fake::FakeShell shell;
  shell.window_visible = false;
  // The trailing slash is dropped, so the event carries the id "studio".
  background::open_link(shell, "kavelo://update/studio/");
  EXPECT_TRUE(shell.window_visible);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "deeplink");
  // Comparing the dumped text makes the key order and the spacing part of what is checked.
  EXPECT_EQ(shell.events[0].second.dump(), R"({"action":"update","id":"studio"})");
}

TEST(DeepLink, RejectedLinkHasNoEffect) {
  platform::fake::FakeShell shell;
  shell.window_visible = false;
  // "open" is not an accepted action, so the link neither shows the window nor emits anything.
  background::open_link(shell, "kavelo://open/studio");
  EXPECT_FALSE(shell.window_visible);
  EXPECT_TRUE(shell.events.empty());
}

TEST(DeepLink, BatchIsHandledInOrderAndDroppedWhenUnreadable) {
  platform::fake::FakeShell shell;
  // The argument is JSON array text, and each element is handled on its own. The refused middle
  // link is skipped, and the third link is still delivered.
  background::open_links(shell, R"(["kavelo://app/a", "kavelo://nope/b", "kavelo://update/c"])");
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[0].second["id"], "a");
  EXPECT_EQ(shell.events[1].second["id"], "c");

  // The array is unterminated, so the whole batch is dropped and the count stays at two.
  background::open_links(shell, R"(["kavelo://app/d")");
  EXPECT_EQ(shell.events.size(), 2u);
}

TEST(WindowEvents, MenuItemsShowTheWindowThenReachTheInterface) {
  platform::fake::FakeShell shell;
  shell.window_visible = false;
  background::on_app_menu_item(shell, "check");
  EXPECT_TRUE(shell.window_visible);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "menu");
  EXPECT_EQ(shell.events[0].second, "check");

  // Hiding the window again lets the next two calls show that they change nothing.
  shell.window_visible = false;
  background::on_app_menu_item(shell, "open");  // a tray id: not this handler's
  background::on_tray_item(shell, "settings");  // an application-menu id: not the tray's
  EXPECT_FALSE(shell.window_visible);
  EXPECT_EQ(shell.events.size(), 1u);

  background::on_tray_item(shell, "open");
  EXPECT_TRUE(shell.window_visible);
  background::on_tray_item(shell, "quit");
  // "quit" ends the program through the shell with code 0.
  EXPECT_EQ(shell.exit_code, 0);
}

TEST(WindowEvents, CloseHidesWhileRunningInBackground) {
  // The fresh home starts without a settings file.
  testing::TempHome home;
  platform::fake::FakeShell shell;
  // false means the close is not carried out, and the window is hidden instead.
  EXPECT_FALSE(background::on_close_requested(shell));  // no settings file: the default is on
  EXPECT_FALSE(shell.window_visible);

  std::filesystem::create_directories(home.data_dir());
  // An unreadable settings file falls back to the same default as a missing one.
  std::ofstream(home.data_dir() / "settings.json") << "{not json";
  shell.window_visible = true;
  EXPECT_FALSE(background::on_close_requested(shell));
  EXPECT_FALSE(shell.window_visible);

  Settings settings;
  settings.run_in_background = false;
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  shell.window_visible = true;
  // With background running off, the close proceeds and the window is left as it was.
  EXPECT_TRUE(background::on_close_requested(shell));
  EXPECT_TRUE(shell.window_visible);
}

}  // namespace
}  // namespace kavelo
