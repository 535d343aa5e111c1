/*
 * Tests the notify and open_external commands through a fake launcher whose notifier and system
 * opener record calls or fail on demand. Each test gets a fresh home, so settings keep their
 * defaults unless a test writes them before creating the launcher.
 */
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Notify, CutsTextsByCharactersAndIgnoresDisplayFailures) {
  testing::TempHome home;
  testing::FakeLauncher launcher;
  // The title is 130 ASCII characters, and the body is 500 copies of a character that takes two
  // bytes in UTF-8.
  auto reply = launcher.call(
      "notify", {{"title", repeat("t", 130)}, {"body", repeat("č", 500)}, {"icon", "x.png"}});
  ASSERT_TRUE(reply.has_value());
  // Success replies with JSON null.
  EXPECT_EQ(*reply, nullptr);
  ASSERT_EQ(launcher.notifier.shown.size(), 1u);
  EXPECT_EQ(launcher.notifier.shown[0].first, repeat("t", 120));
  // A cut at 400 bytes would keep only 200 of these characters, so this result shows the limit
  // counts characters.
  EXPECT_EQ(launcher.notifier.shown[0].second, repeat("č", 400));

  launcher.notifier.fail = true;
  // A display failure is swallowed, and the command still succeeds.
  EXPECT_TRUE(launcher.call("notify", {{"title", "a"}, {"body", "b"}}).has_value());
}

TEST(Notify, ShowsNothingWhileNotificationsAreOff) {
  testing::TempHome home;
  Settings settings;
  settings.notifications = false;
  // The setting is written before the launcher is created.
  ASSERT_TRUE(state::write_json(state::settings_file, settings));
  testing::FakeLauncher launcher;
  EXPECT_TRUE(launcher.call("notify", {{"title", "a"}, {"body", "b"}}).has_value());
  EXPECT_TRUE(launcher.notifier.shown.empty());
}

TEST(OpenExternal, OpensOnlyWebAndMailAddressesOfBoundedLength) {
  testing::TempHome home;
  // The prefix is 18 characters long, so at_limit is exactly 4000 characters.
  const std::string at_limit = "https://kavelo.cz/" + std::string(4000 - 18, 'a');
  // Only https and mailto are opened, with the scheme matched case-insensitively. An https link
  // with nothing after the scheme is refused.
  const std::array<std::tuple<std::string, bool>, 12> cases = {{
      {"https://kavelo.cz/podpora", true},
      {"HTTPS://kavelo.cz/", true},
      {"mailto:podpora@kavelo.cz?subject=Ahoj&body=%0A---", true},
      {at_limit, true},
      {at_limit + "a", false},
      {"http://kavelo.cz/", false},
      {"file:///etc/passwd", false},
      {"tel:+420123", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"kavelo.cz", false},
      {"", false},
  }};
  for (const auto& [url, opens] : cases) {
    // A new launcher for each row keeps opened holding only that row's call.
    testing::FakeLauncher launcher;
    auto reply = launcher.call("open_external", {{"url", url}});
    if (opens) {
      EXPECT_TRUE(reply.has_value()) << url;
      EXPECT_EQ(launcher.system.opened, std::vector<std::string>{url});
    } else {
      ASSERT_FALSE(reply.has_value()) << url;
      EXPECT_EQ(reply.error()["message"], "refused url") << url;
      EXPECT_EQ(reply.error()["code"], "local");
      EXPECT_TRUE(launcher.system.opened.empty()) << url;
    }
  }
}

TEST(OpenExternal, OpenerThatCannotStartIsReported) {
  testing::TempHome home;
  testing::FakeLauncher launcher;
  // The opener's error text is reported as the reply's message, unchanged.
  launcher.system.on_open = [](const std::string&) {
    return tl::expected<void, std::string>(tl::unexpected(std::string("xdg-open: not found")));
  };
  auto reply = launcher.call("open_external", {{"url", "https://kavelo.cz/"}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error()["message"], "xdg-open: not found");
}

}  // namespace
}  // namespace kavelo
