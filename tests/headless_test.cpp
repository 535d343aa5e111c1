/*
 * Drives the kavelo-headless program as a child process, one JSON command per line on its standard
 * input and one JSON reply per line on its output, and checks both the replies and the files it
 * leaves in a temporary home. The Headless fixture starts a fresh host for each test, and ask
 * pairs each written line with exactly one reply line. The tests cover how settings are stored,
 * the error text of each command-layer failure, garbage input and the end of input. The restart
 * after a launcher update runs outside the fixture, with its own home and update origin.
 */
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/api_error.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "state/records.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/update_origin.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each reply of a local command comes within milliseconds; 10 s only bounds a broken host.
constexpr auto reply_limit = 10s;

class Headless : public testing::HomeTest {
 protected:
  // Constructed after the HomeTest base, so the host is launched only once the base's home exists.
  testing::ChildProcess host{{KAVELO_HEADLESS_PATH}};

  Json ask(const std::string& line) {
    host.write(line + "\n");
    auto reply = host.read_line(reply_limit);
    // Returning a JSON string instead of failing here makes every later equality check fail with a
    // readable value rather than hang or throw.
    if (!reply) return "no reply";
    return Json::parse(*reply);
  }
};

TEST_F(Headless, GetSettingsRepliesDefaultsWithoutCreatingAFile) {
  Json reply = ask(R"({"id": 1, "cmd": "get_settings"})");
  // The default install directory lies inside the temporary home, so the expected record is the
  // Settings defaults with only that field replaced.
  Settings defaults;
  defaults.install_dir = (home.root() / "Applications").string();
  EXPECT_EQ(reply, Json({{"id", 1}, {"ok", state::to_json(defaults)}}));
  // Reading settings must not persist them; the file appears only after a successful set_settings.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
}

TEST_F(Headless, SetSettingsStoresTheFileByteExactAndRepliesTheRecord) {
  Json reply =
      ask(R"({"id": "s", "cmd": "set_settings", "args": {"settings": {"theme": "dark", )"
          R"("language": "en", "install_dir": "/opt/apps", "check_interval_hours": 12}}})");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // Fields come in the record's order with a two-space indent and no final line feed, and those
  // the request left out are filled with their defaults.
  const std::string expected = R"({
  "theme": "dark",
  "language": "en",
  "install_dir": "/opt/apps",
  "auto_update": false,
  "notifications": true,
  "channel": "stable",
  "launch_at_login": false,
  "run_in_background": true,
  "check_interval_hours": 12
})";
  EXPECT_EQ(testing::read_text(home.data_dir() / "settings.json"), expected);
  // A string id is echoed back as given.
  EXPECT_EQ(reply["id"], "s");
  EXPECT_EQ(reply["ok"], Json::parse(expected));
  EXPECT_EQ(ask(R"({"id": 2, "cmd": "get_settings"})")["ok"], Json::parse(expected));
}

TEST_F(Headless, TurningLaunchAtLoginOnWritesTheAutostartEntry) {
  Json settings = {{"launch_at_login", true}};
  ASSERT_TRUE(
      ask(Json({{"id", 1}, {"cmd", "set_settings"}, {"args", {{"settings", settings}}}}).dump())
          .contains("ok"));
  EXPECT_TRUE(std::filesystem::exists(home.config_dir() / "autostart" / "kavelo.desktop"));
}

TEST_F(Headless, AnswersEachCommandLayerFailureWithItsText) {
  // Each case stops at a different stage: an unknown command, a missing key, a command refused for
  // the window, missing settings, a member of the wrong type, and finally a value that parses but
  // is rejected, whose error is an ApiError object rather than a plain string.
  const std::array<std::pair<const char*, Json>, 6> cases = {{
      {R"({"id": 1, "cmd": "Session"})", "Command Session not found"},
      {R"({"id": 2, "cmd": "install", "args": {"productId": "a"}})",
       "command install missing required key action"},
      {R"({"id": 3, "cmd": "get_settings", "window": "about"})",
       "Command get_settings not allowed by ACL"},
      {R"({"id": 4, "cmd": "set_settings", "args": {}})",
       "command set_settings missing required key settings"},
      {R"({"id": 5, "cmd": "set_settings", "args": {"settings": {"notifications": "no"}}})",
       "invalid args `settings` for command `set_settings`: invalid type: string, expected a "
       "boolean for member `notifications`"},
      {R"({"id": 6, "cmd": "set_settings", "args": {"settings": {"language": "de"}}})",
       ApiError::local("invalid settings").to_json()},
  }};
  // The case ids run 1 to 6 in order, so a counter can rebuild each expected reply.
  int id = 1;
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ask(line), Json({{"id", id++}, {"err", error}}));
  }
  // No failing set_settings may leave a file behind, not even the one whose settings parsed.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json"));
}

TEST_F(Headless, SurvivesGarbageAndEndsCleanlyAtTheEndOfInput) {
  // None of these lines is a usable request, and each must get an error reply with a null id while
  // the host keeps running; the last one tests deep nesting.
  for (const std::string& line :
       {std::string("garbage"), std::string("[1, 2]"), std::string(R"({"cmd": "get_settings"})"),
        std::string(R"({"id": 1.5, "cmd": "get_settings"})"), std::string(R"({"id": 1})"),
        std::string(R"({"id": 1, "cmd": "get_settings", "args": []})"), std::string(""),
        std::string("\xff\xfe"), std::string(100000, '[')}) {
    Json reply = ask(line);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(reply["id"], nullptr);
    EXPECT_TRUE(reply["err"].is_string());
  }
  EXPECT_TRUE(ask(R"({"id": 9, "cmd": "get_settings"})").contains("ok"));
  host.write(R"({"id": 10, "cmd": "get_settings"})");  // no line feed before the end
  // Closing the input marks its end: the unterminated last command is still answered, then the
  // host exits with status 0.
  host.close_input();
  auto last = host.read_line(reply_limit);
  ASSERT_TRUE(last);
  EXPECT_EQ(Json::parse(*last)["id"], 10);
  EXPECT_EQ(host.wait(reply_limit), 0);
}

// After an update the host starts the program that is now at its path, which is the new one (the
// running program is the old one, deleted), with its arguments less the links it was started with.
TEST(HeadlessUpdate, RestartsAsTheNewProgramWithoutTheStartLinks) {
#ifndef KAVELO_TEST_ROOT_TRUSTED
  GTEST_SKIP() << "built without the test root";
#endif
  // Not a fixture test, so it builds its home and points the catalog at a local update origin
  // before the host starts.
  testing::TempHome home;
  testing::UpdateOrigin origin;
  home.set_env("KAVELO_CATALOG", origin.url());

  // The host installed in a folder of the launcher's own, as `cmake --install` marks it.
  const auto folder = home.root() / "lib" / "kavelo";
  fs::create_directories(folder);
  fs::copy_file(KAVELO_HEADLESS_PATH, folder / "kavelo-headless");
  testing::write_text(folder / "kavelo", "#!/bin/sh\n");
  testing::write_text(folder / ".kavelo-launcher", "KAVELO launcher install folder\n");

  // The new launcher's host records how it was started.
  const auto started = home.root() / "started";
  const auto work = home.root() / "work";
  fs::create_directories(work / "kavelo");
  testing::write_text(work / "kavelo" / "kavelo", "#!/bin/sh\n");
  // The fake new host writes its $0 and each argument on its own line to the started file.
  testing::write_text(work / "kavelo" / "kavelo-headless",
                      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + started.string() + "\n");
  for (const char* program : {"kavelo", "kavelo-headless"}) {
    fs::permissions(work / "kavelo" / program, fs::perms::owner_all);
  }
  origin.package = testing::pack_launcher(work);
  origin.offer("0.12.0", base64::encode(testing::minisign(work / "pkg.tar.gz")));

  testing::ChildProcess host(
      {(folder / "kavelo-headless").string(), "--hidden", "kavelo://app/notes", "--later"});
  host.write(R"({"id": 1, "cmd": "launcher_update_install"})"
             "\n");
  // A download and an unpack on loopback; 60 s only bounds a broken host.
  EXPECT_EQ(host.wait(60s), 0);
  // The $0 recorded is the installed folder's path, not the work copy, so the folder now holds the
  // new program.
  EXPECT_EQ(testing::read_text(started),
            (folder / "kavelo-headless").string() + "\n--hidden\n--later\n");
}

}  // namespace
}  // namespace kavelo
