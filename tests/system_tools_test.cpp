#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "platform/fake/process.hpp"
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
