/*
 * Checks the real process runner for output, error output and exit status. Checks that the Linux
 * URL opener is started without being waited for. With a recording runner fed canned results, it
 * checks the exact argument lists macOS operations give their tools, how tool failures are worded,
 * how scutil output becomes a device name, and how hdiutil info text is searched for one image's
 * devices.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "platform/fake/process.hpp"
#include "platform/linux/system.hpp"
#include "platform/macos/hdiutil_info.hpp"
#include "platform/macos/system.hpp"
#include "platform/process.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using Argv = std::vector<std::string>;

TEST(SystemProcessRunner, CapturesOutputAndStatusOrSaysWhyItCannotStart) {
  platform::SystemProcessRunner runner;
  // printf expands the \n escape itself, so the captured output ends in a real newline.
  auto printed = runner.run({"printf", "a b\\n"});
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->output, "a b\n");
  EXPECT_EQ(printed->status, 0);
  // A nonzero exit is still a successful run; only the status carries it.
  EXPECT_EQ(runner.run({"sh", "-c", "exit 3"})->status, 3);
  // Arguments reach the program as they are, never through a shell.
  EXPECT_EQ(runner.run({"printf", "%s", "$(id) ; *"})->output, "$(id) ; *");
  // A program that cannot be found is an error value holding the system's message, not a status.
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
  // The fake opener writes its argument to a side file and then moves it onto the marker, so the
  // marker only ever appears whole; then it execs a five-second sleep.
  testing::write_text(bin / "xdg-open",
                      "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\" && /bin/mv \"$0.url\" \"" +
                          marker.string() + "\"\nexec /bin/sleep 5\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // PATH holds only this folder, so the fake opener is the one found.
  home.set_env("PATH", bin.string());

  platform::linux_desktop::LinuxSystem system;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(system.open_url("https://example.test/a b"));
  // Returning in under two seconds, against the opener's five-second sleep, shows the call did not
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Polls up to 400 times at 10 ms, about four seconds, for the detached opener to write the
  // marker.
  for (int i = 0; i < 400 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_text(marker), "https://example.test/a b");

  // The folder named here was never created, so no opener can be found.
  home.set_env("PATH", (home.root() / "empty").string());
  EXPECT_EQ(system.open_url("https://example.test/").error(), "No such file or directory");
}

TEST(MacSystem, RunsTheToolsWithExactlyTheirArguments) {
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  // Queued results are consumed in call order: the first answers scutil and the second answers
  // open.
  runner.results.push_back(platform::ProcessResult{0, "Eva’s MacBook Air\n"});
  runner.results.push_back(platform::ProcessResult{1, ""});
  // computer_name passes scutil's output on untrimmed, newline included.
  EXPECT_EQ(system.computer_name().value(), "Eva’s MacBook Air\n");
  EXPECT_TRUE(system.open_url("mailto:podpora@kavelo.cz?subject=Ahoj%20t%C3%BDme"))
      << "the exit status of open is not examined";
  EXPECT_EQ(runner.calls,
            (std::vector<Argv>{{"scutil", "--get", "ComputerName"},
                               {"open", "mailto:podpora@kavelo.cz?subject=Ahoj%20t%C3%BDme"}}));
  // Both queued results have been consumed by this call.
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
  // Leading spaces and the newline are trimmed, and 100 characters are cut to 80. Ninety bytes
  // that are not valid text, a failing status and a runner that cannot start all fall back to
  // Computer.
  const std::vector<Case> cases = {
      {platform::ProcessResult{0, "  Studio Mac\n"}, "Studio Mac"},
      {platform::ProcessResult{0, long_name + "\n"}, std::string(80, 'x')},
      {platform::ProcessResult{0, std::string(90, '\xc5')}, "Computer"},
      {platform::ProcessResult{1, "\n"}, "Computer"},
      {tl::unexpected(std::string("scutil: No such file or directory")), "Computer"},
  };
  for (const auto& c : cases) {
    // A fresh runner and system for each case, so queued results never carry over between cases.
    platform::fake::RecordingRunner runner;
    runner.results.push_back(c.result);
    platform::macos::MacSystem system(runner);
    EXPECT_EQ(api::device_info(system)["name"], c.name);
  }
}

TEST(SystemProcessRunner, CapturesStandardErrorApartFromOutput) {
  platform::SystemProcessRunner runner;
  // More than a pipe holds on both streams: neither may stall the other.
  auto ran = runner.run({"sh", "-c",
                         "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; "
                         "echo done >&2; exit 4"});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->status, 4);
  // Standard output holds exactly the 200000 zero bytes; nothing written to standard error lands
  // in it.
  EXPECT_EQ(ran->output.size(), 200000u);
  // 200000 zero bytes plus the five bytes of done and its newline.
  EXPECT_EQ(ran->error_output.size(), 200005u);
  EXPECT_TRUE(ran->error_output.ends_with("done\n"));
}

TEST(MacSystem, InstallerOperationsRunTheirToolsWithExactlyTheseArguments) {
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  // Nine canned successes, one for each operation called below.
  for (int i = 0; i < 9; ++i) runner.results.push_back(platform::ProcessResult{0, "ok\n"});
  const std::filesystem::path bundle = "/Applications/Kavelo \"Studio\".app";
  EXPECT_TRUE(system.open_bundle(bundle));
  EXPECT_EQ(system.bundle_version(bundle).value(), "ok\n") << "callers trim and check it";
  EXPECT_TRUE(system.ask_to_quit(bundle));
  EXPECT_TRUE(system.delete_preferences("cz.kavelo.studio"));
  EXPECT_TRUE(system.attach_image("/cache/p.dmg", "/cache/mnt-1"));
  EXPECT_TRUE(system.detach_image("/dev/disk4"));
  EXPECT_TRUE(
      system.copy_bundle("/cache/mnt-1/Studio.app", "/Applications/.Studio.app.kavelo-new"));
  EXPECT_TRUE(system.running_commands());
  EXPECT_TRUE(system.attached_devices("/cache/p.dmg"));
  // The quotes in the bundle path reach open and plutil unchanged but are removed from the
  // osascript script, where the path sits inside quotes of its own.
  EXPECT_EQ(runner.calls,
            (std::vector<Argv>{
                {"open", "/Applications/Kavelo \"Studio\".app"},
                {"plutil", "-extract", "CFBundleShortVersionString", "raw",
                 "/Applications/Kavelo \"Studio\".app/Contents/Info.plist"},
                {"osascript", "-e", "tell application \"/Applications/Kavelo Studio.app\" to quit"},
                {"defaults", "delete", "cz.kavelo.studio"},
                {"hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                 "/cache/mnt-1", "/cache/p.dmg"},
                {"hdiutil", "detach", "-force", "-quiet", "/dev/disk4"},
                {"ditto", "/cache/mnt-1/Studio.app", "/Applications/.Studio.app.kavelo-new"},
                {"ps", "-axo", "command="},
                {"hdiutil", "info"},
            }));
}

TEST(MacSystem, QuitScriptCarriesThePathAsTextWithInvalidBytesReplaced) {
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  // The result carries only status 0.
  runner.results.push_back(platform::ProcessResult{0});
  EXPECT_TRUE(system.ask_to_quit("/Apps/\"\xff\".app"));
  // Element 2 is the script given with -e: the double quotes are dropped and the byte that is not
  // valid UTF-8 becomes the replacement character.
  EXPECT_EQ(runner.calls.at(0).at(2), "tell application \"/Apps/\xef\xbf\xbd.app\" to quit");
}

// How a tool's failure is worded, for every operation that runs one.
TEST(MacSystem, ToolFailuresAreWordedAsTheToolRan) {
  struct Case {
    tl::expected<platform::ProcessResult, std::string> result;
    std::string error;
  };
  // A runner that cannot start gives the tool name, a colon and its message. A failed run gives
  // "hdiutil failed:" and the trimmed standard error, with standard output ignored and invalid
  // bytes replaced. An empty standard error leaves nothing after the colon.
  const std::vector<Case> cases = {
      {tl::unexpected(std::string("No such file or directory")),
       "hdiutil: No such file or directory"},
      {platform::ProcessResult{1, "out", "  hdiutil: attach failed - no mountable file systems\n"},
       "hdiutil failed: hdiutil: attach failed - no mountable file systems"},
      {platform::ProcessResult{2, "", "bad \xc3\x28 byte\n"},
       "hdiutil failed: bad \xef\xbf\xbd( byte"},
      {platform::ProcessResult{1, "", ""}, "hdiutil failed: "},
  };
  for (const auto& c : cases) {
    platform::fake::RecordingRunner runner;
    platform::macos::MacSystem system(runner);
    runner.results.push_back(c.result);
    auto attached = system.attach_image("/c/p.dmg", "/c/mnt-1");
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error(), c.error);
  }
  // The other operations use the same wording; each queued failure answers the next call in order.
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  runner.results.push_back(platform::ProcessResult{1, "", "No such file\n"});
  runner.results.push_back(platform::ProcessResult{1, "", "Unable to copy\n"});
  runner.results.push_back(platform::ProcessResult{1, "", "Domain not found.\n"});
  runner.results.push_back(platform::ProcessResult{1, "", "usage\n"});
  EXPECT_EQ(system.bundle_version("/A.app").error(), "plutil failed: No such file");
  EXPECT_EQ(system.copy_bundle("/a", "/b").error(), "ditto failed: Unable to copy");
  EXPECT_EQ(system.delete_preferences("x").error(), "defaults failed: Domain not found.");
  EXPECT_EQ(system.running_commands().error(), "ps failed: usage");
}

TEST(MacSystem, RunningCommandsAreTheLinesPsPrinted) {
  platform::fake::RecordingRunner runner;
  platform::macos::MacSystem system(runner);
  // The output is split into lines, and the final newline adds no empty entry.
  runner.results.push_back(platform::ProcessResult{
      0, "/sbin/launchd\n/Applications/Studio.app/Contents/MacOS/Studio -psn 1\n"});
  EXPECT_EQ(system.running_commands().value(),
            (std::vector<std::string>{"/sbin/launchd",
                                      "/Applications/Studio.app/Contents/MacOS/Studio -psn 1"}));
}

// Recorded from `hdiutil info` with two images attached; the second block is the one asked for.
const std::string HDIUTIL_INFO = R"(framework       : 671.100.2
driver          : 671.100.2
================================================
image-path      : /Users/eva/Library/Caches/KAVELO/cache/other.dmg
image-alias     : /Users/eva/Library/Caches/KAVELO/cache/other.dmg
shadow-path     : <none>
icon-path       : /System/Library/PrivateFrameworks/DiskImages.framework/Resources/CDiskImage.icns
image-type      : UDIF read-only compressed (zlib)
system-image    : TRUE
blockcount      : 409600
/dev/disk4	GUID_partition_scheme	
/dev/disk4s1	Apple_HFS	/Volumes/Other
================================================
image-path      : /Users/eva/Library/Caches/KAVELO/cache/ab12.dmg
image-alias     : /Users/eva/Library/Caches/KAVELO/cache/ab12.dmg
blockcount      : 204800
/dev/disk5	GUID_partition_scheme	
/dev/disk5s1	Apple_HFS	/Users/eva/Library/Caches/KAVELO/cache/mnt-1
================================================
image-path      : /Users/eva/Library/Caches/KAVELO/cache/ab12.dmg
/dev/disk7 	Apple_partition_scheme
)";

TEST(HdiutilInfo, FindsTheDevicesOfOneImage) {
  using platform::macos::attached_devices;
  const std::string image = "/Users/eva/Library/Caches/KAVELO/cache/ab12.dmg";
  struct Case {
    std::string text;
    std::string image;
    std::vector<std::string> devices;
  };
  // Each block naming the image gives the first field of its first line that begins with
  // /dev/disk. The recorded text therefore yields /dev/disk5 and /dev/disk7 but never the s1
  // partitions. A path that is only a prefix of another matches nothing.
  const std::vector<Case> cases = {
      {HDIUTIL_INFO, image, {"/dev/disk5", "/dev/disk7"}},
      {HDIUTIL_INFO, "/Users/eva/Library/Caches/KAVELO/cache/other.dmg", {"/dev/disk4"}},
      {HDIUTIL_INFO, "/Users/eva/Library/Caches/KAVELO/cache/ab1", {}},
      {"", image, {}},
      // The image-path line must carry a ":"; a block without a /dev/disk line yields nothing.
      {"image-path " + image + "\n/dev/disk2\n", image, {}},
      {"image-path: " + image + "\nno devices\n", image, {}},
      // The path is compared whole after trimming; "/dev/disk" must start the line.
      {"image-path:   " + image + "  \r\n  /dev/disk3\n/dev/disk9s1 x\n", image, {"/dev/disk9s1"}},
      // Fewer than 48 "=" do not separate blocks: the first image-path line names another image.
      {"image-path: /x\n" + std::string(47, '=') + "\nimage-path: " + image + "\n/dev/disk1\n",
       image,
       {}},
      // A separator line may end in "\r\n".
      {"image-path: /x\n" + std::string(48, '=') + "\r\nimage-path: " + image + "\n/dev/disk3",
       image,
       {"/dev/disk3"}},
  };
  // SCOPED_TRACE shows the input text beside any failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(attached_devices(c.text, c.image), c.devices);
  }
}

}  // namespace
}  // namespace kavelo
