#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "platform/fake/process.hpp"
#include "platform/linux/system.hpp"
#include "platform/macos/system.hpp"
#include "platform/process.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using Argv = std::vector<std::string>;

TEST(SystemProcessRunner, CapturesOutputAndStatusOrSaysWhyItCannotStart) {
  platform::SystemProcessRunner runner;
  auto printed = runner.run({"printf", "a b\\n"});
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->output, "a b\n");
  EXPECT_EQ(printed->status, 0);
  EXPECT_EQ(runner.run({"sh", "-c", "exit 3"})->status, 3);
  // Arguments reach the program as they are, never through a shell.
  EXPECT_EQ(runner.run({"printf", "%s", "$(id) ; *"})->output, "$(id) ; *");
  auto missing = runner.run({"kavelo-no-such-tool"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The opener is started, not waited for: it returns at once even when the browser it starts
// runs on; when it cannot start, the error is the system's text alone.
TEST(LinuxSystem, OpeningAUrlStartsTheOpenerWithoutWaitingForIt) {
  testing::TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto marker = home.root() / "opened";
  testing::write_text(bin / "xdg-open",
                      "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\" && /bin/mv \"$0.url\" \"" +
                          marker.string() + "\"\nexec /bin/sleep 5\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  home.set_env("PATH", bin.string());

  platform::linux_desktop::LinuxSystem system;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(system.open_url("https://example.test/a b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (int i = 0; i < 400 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_text(marker), "https://example.test/a b");

  home.set_env("PATH", (home.root() / "empty").string());
  EXPECT_EQ(system.open_url("https://example.test/").error(), "No such file or directory");
}

TEST(MacSystem, RunsTheToolsWithExactlyTheirArguments) {
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  runner.results.push_back(platform::ProcessResult{0, "Eva’s MacBook Air\n"});
  runner.results.push_back(platform::ProcessResult{1, ""});
  EXPECT_EQ(system.computer_name().value(), "Eva’s MacBook Air\n");
  EXPECT_TRUE(system.open_url("mailto:podpora@kavelo.cz?subject=Ahoj%20t%C3%BDme"))
      << "the exit status of open is not examined";
  EXPECT_EQ(runner.calls,
            (std::vector<Argv>{{"scutil", "--get", "ComputerName"},
                               {"open", "mailto:podpora@kavelo.cz?subject=Ahoj%20t%C3%BDme"}}));
  EXPECT_FALSE(system.open_url("https://kavelo.cz")) << "open cannot be started";
}

// The device description takes what scutil prints, trimmed and cut to 80 characters.
TEST(MacSystem, DeviceNameFromScutilOutput) {
  testing::TempHome home;
  struct Case {
    tl::expected<platform::ProcessResult, std::string> result;
    std::string name;
  };
  const std::string long_name(100, 'x');
  const std::vector<Case> cases = {
      {platform::ProcessResult{0, "  Studio Mac\n"}, "Studio Mac"},
      {platform::ProcessResult{0, long_name + "\n"}, std::string(80, 'x')},
      {platform::ProcessResult{0, std::string(90, '\xc5')}, "Computer"},
      {platform::ProcessResult{1, "\n"}, "Computer"},
      {tl::unexpected(std::string("scutil: No such file or directory")), "Computer"},
  };
  for (const auto& c : cases) {
    platform::fake::RecordingRunner runner;
    runner.results.push_back(c.result);
    platform::macos::MacSystem system(runner);
    EXPECT_EQ(api::device_info(system)["name"], c.name);
  }
}

}  // namespace
}  // namespace kavelo
