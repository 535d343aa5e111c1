/*
 * Tests LinuxSystem against real files and processes. Each test builds bundles under its own
 * TempHome root, each with a libplist-written Info.plist and a copy of the demo binary, then reads
 * their version, launches them, finds them in /proc, asks them to quit, copies them or deletes
 * preference entries. The helpers write plists in either format, find a process by command-line
 * prefix, and poll with a bounded retry because launched processes start and end on their own.
 * Failures are checked as exact message strings, so prefixes such as "plutil failed:" and "open
 * failed:" and the quoted path are part of the contract.
 */
#include <fcntl.h>
#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/system.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using platform::linux_desktop::LinuxSystem;

// Chooses which libplist serializer write_plist calls; tests loop over both so version reading is
// shown not to depend on the format.
enum class PlistKind { xml, binary };

// Builds a dictionary of string members only, serializes it in the chosen format and writes the
// raw bytes; the buffer is released with std::free and the dictionary with plist_free only after
// the write.
void write_plist(const fs::path& file, PlistKind kind,
                 const std::vector<std::pair<std::string, std::string>>& members) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : members) {
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (kind == PlistKind::xml) {
    plist_to_xml(dict, &bytes, &length);
  } else {
    plist_to_bin(dict, &bytes, &length);
  }
  // The (pointer, length) constructor keeps embedded zero bytes, which binary output can contain;
  // a C-string constructor would stop at the first one.
  testing::write_text(file, std::string(bytes, length));
  std::free(bytes);
  plist_free(dict);
}

// A bundle whose program is the demo application, a real binary at Contents/MacOS/<exe>.
fs::path make_bundle(const fs::path& folder, const std::string& name, PlistKind kind,
                     const std::string& executable = "Demo") {
  const auto bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  write_plist(bundle / "Contents" / "Info.plist", kind,
              {{"CFBundleExecutable", executable}, {"CFBundleShortVersionString", "2.4.1"}});
  // The copied binary is always named Demo whatever `executable` says, so any other
  // CFBundleExecutable names a file that does not exist, which the "Missing" case relies on.
  fs::copy_file(KAVELO_DEMO_APP_PATH, bundle / "Contents" / "MacOS" / "Demo");
  return bundle;
}

// Returns the first /proc process whose cmdline starts with the prefix, or nullopt. Since cmdline
// begins with argv[0], a prefix ending in "MacOS/" matches only programs inside that one bundle.
std::optional<pid_t> pid_running(const std::string& command_prefix) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Skips entries such as "self" that are not process ids, so std::stoi only sees digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = testing::read_text(e.path() / "cmdline");
    if (line.starts_with(command_prefix)) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// Polls the process table: the process starts and ends on its own schedule. The limit only
// stops a broken test from hanging.
template <typename Check>
bool eventually(Check check) {
  // 500 tries 10 ms apart bound the wait at about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An empty list gives false.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// The folder is named 0 or 1 from the enum value, so the XML and binary bundles do not overwrite
// each other.
TEST(LinuxSystem, ReadsTheVersionFromXmlAndBinaryPlists) {
  testing::TempHome home;
  LinuxSystem system;
  for (auto kind : {PlistKind::xml, PlistKind::binary}) {
    const auto bundle =
        make_bundle(home.root() / std::to_string(static_cast<int>(kind)), "Studio", kind);
    EXPECT_EQ(system.bundle_version(bundle).value(), "2.4.1");
  }
  const auto bare = home.root() / "Bare.app";
  fs::create_directories(bare / "Contents");
  write_plist(bare / "Contents" / "Info.plist", PlistKind::binary, {{"CFBundleName", "Bare"}});
  // The plist is valid but lacks CFBundleShortVersionString, which is reported apart from a parse
  // failure.
  EXPECT_EQ(system.bundle_version(bare).error(),
            "plutil failed: " + (bare / "Contents" / "Info.plist").string() +
                ": no CFBundleShortVersionString");
  // The same path now holds plain text, so the error turns from a missing key into "not a property
  // list".
  testing::write_text(bare / "Contents" / "Info.plist", "not a plist at all");
  EXPECT_EQ(
      system.bundle_version(bare).error(),
      "plutil failed: " + (bare / "Contents" / "Info.plist").string() + ": not a property list");
  // None.app is never created; the message carries the system error text for the absent
  // Info.plist.
  EXPECT_EQ(system.bundle_version(home.root() / "None.app").error(),
            "plutil failed: " + (home.root() / "None.app/Contents/Info.plist").string() +
                ": No such file or directory");
}

// A string with a NUL character (here UTF-16 "2" U+0000 in a binary plist) is refused, not
// cut short; libplist's own string getter aborts the process on one.
TEST(LinuxSystem, RefusesAPlistStringHoldingANul) {
  testing::TempHome home;
  const auto bundle = home.root() / "Nul.app";
  fs::create_directories(bundle / "Contents");
  const std::string key = "CFBundleShortVersionString";
  std::string plist = "bplist00";
  plist += "\xd1\x01\x02";                                        // object 0: dict {1: 2}
  plist += "\x5f\x10\x1a" + key;                                  // object 1: the key, ASCII
  plist += std::string("\x62\x00\x32\x00\x00", 5);                // object 2: UTF-16, 2 units
  plist += "\x08\x0b\x28";                                        // offsets of the objects
  plist += std::string(6, '\0') + "\x01\x01";                     // offset and reference sizes
  plist += std::string(7, '\0') + "\x03" + std::string(8, '\0');  // 3 objects, top is 0
  plist += std::string(7, '\0') + "\x2d";                         // the offsets start at 45
  testing::write_text(bundle / "Contents" / "Info.plist", plist);
  // The NUL-bearing string gets the same error as a missing key, so it is not returned as a
  // shortened value.
  EXPECT_EQ(LinuxSystem().bundle_version(bundle).error(),
            "plutil failed: " + (bundle / "Contents" / "Info.plist").string() + ": no " + key);
}

// An Info.plist that is a FIFO answers at once, unread: launch and detection read it on the
// main thread. Should a read wait anyway, a writer is opened after a generous bound so that
// the test ends (and fails).
TEST(LinuxSystem, AnInfoPlistThatIsAFifoIsNotWaitedFor) {
  testing::TempHome home;
  const auto bundle = home.root() / "Fifo.app";
  fs::create_directories(bundle / "Contents");
  const auto plist = bundle / "Contents" / "Info.plist";
  // A FIFO opened for reading blocks until a writer appears, which is the wait the code under test
  // must avoid.
  ASSERT_EQ(::mkfifo(plist.c_str(), 0600), 0);
  LinuxSystem system;
  // name labels the trace, read runs one entry point and returns its error text, error is the
  // expected text.
  struct Case {
    const char* name;
    std::function<std::string()> read;
    std::string error;
  };
  // Detection and launch both reach Info.plist, and each must refuse a non-regular file with its
  // own prefix.
  const Case cases[] = {
      {"version (detection)", [&] { return system.bundle_version(bundle).error(); },
       "plutil failed: " + plist.string() + ": not a regular file"},
      {"program (launch)", [&] { return system.open_bundle(bundle).error(); },
       "open failed: " + plist.string() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Running the read on another thread lets the test thread keep watching the clock while the
    // read may be blocked.
    auto answer = std::async(std::launch::async, c.read);
    // After ten seconds a non-blocking writer is opened and closed, which releases a reader stuck
    // in open; without it get() and the future's destructor would hang forever.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(plist.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "the read waited on the FIFO";
    }
    EXPECT_EQ(answer.get(), c.error);
  }
}

// Follows one launch from start to quit, including the process's session, its inherited
// descriptors and a neighbour bundle that must survive.
TEST(LinuxSystem, OpensABundleDetachedSeesItRunningAndAsksItToQuit) {
  testing::TempHome home;
  LinuxSystem system;
  const auto bundle = make_bundle(home.root() / "Applications", "Studio", PlistKind::binary);
  const std::string prefix = (bundle / "Contents" / "MacOS").string() + "/";
  // A descriptor the launcher holds open must not leak into the application.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // The descriptor stays open across open_bundle, so an extra entry in the child's fd list would
  // come from this launch.
  ASSERT_GE(leaked, 0);

  ASSERT_TRUE(system.open_bundle(bundle));
  ::close(leaked);
  std::optional<pid_t> pid;
  // The lambda stores the pid it finds, so the checks below can use it after polling ends.
  ASSERT_TRUE(eventually([&] { return (pid = pid_running(prefix + "Demo")).has_value(); }));
  // A session id equal to the pid means the child called setsid and leads its own session.
  EXPECT_EQ(::getsid(*pid), *pid) << "the application leads a session of its own";
  const auto fds = fs::path("/proc") / std::to_string(*pid) / "fd";
  std::vector<std::string> open_fds;
  // Refills open_fds on each poll, so a failure prints the last listing; sorting is needed because
  // directory order is unspecified.
  const auto only_standard_streams = [&] {
    open_fds.clear();
    for (const auto& e : fs::directory_iterator(fds)) open_fds.push_back(e.path().filename());
    std::sort(open_fds.begin(), open_fds.end());
    return open_fds == std::vector<std::string>{"0", "1", "2"};
  };
  // Right after the exec the dynamic loader briefly holds the libraries it maps; a leaked
  // descriptor would stay for good.
  EXPECT_TRUE(eventually(only_standard_streams)) << ::testing::PrintToString(open_fds);
  // Standard output is redirected to /dev/null, not inherited from the test.
  EXPECT_EQ(fs::read_symlink(fds / "1"), "/dev/null");
  EXPECT_TRUE(has_line_starting(system.running_commands().value(), prefix + "Demo"));

  // Another bundle whose path merely starts the same way is left running.
  const auto sibling = make_bundle(home.root() / "Applications", "Studio Pro", PlistKind::xml);
  // "Studio Pro.app" shares the leading "Studio" with the first bundle, to show quitting matches
  // the whole bundle path.
  ASSERT_TRUE(system.open_bundle(sibling));
  const std::string sibling_prefix = (sibling / "Contents" / "MacOS").string() + "/";
  ASSERT_TRUE(eventually([&] { return pid_running(sibling_prefix).has_value(); }));

  // The process must vanish from /proc, not just exit: an unreaped zombie would still be listed.
  ASSERT_TRUE(system.ask_to_quit(bundle));
  EXPECT_TRUE(eventually([&] { return !pid_running(prefix).has_value(); }))
      << "ended and reaped, no zombie left";
  EXPECT_FALSE(has_line_starting(system.running_commands().value(), prefix));
  EXPECT_TRUE(pid_running(sibling_prefix).has_value());
  ASSERT_TRUE(system.ask_to_quit(sibling));
  EXPECT_TRUE(eventually([&] { return !pid_running(sibling_prefix).has_value(); }));
  // Quitting a bundle with no running process still returns success.
  EXPECT_TRUE(system.ask_to_quit(bundle)) << "nothing running is not an error";
}

// Each unsafe name is refused before any exec, with the name quoted in the message.
TEST(LinuxSystem, RefusesBundlesThatNameNoSafeProgram) {
  testing::TempHome home;
  LinuxSystem system;
  const std::vector<std::string> unsafe = {"../../../bin/sh", "sub/Demo", "..", ".", ""};
  for (const auto& name : unsafe) {
    SCOPED_TRACE(name);
    const auto bundle = make_bundle(home.root() / "b", "Bad", PlistKind::xml, name);
    auto opened = system.open_bundle(bundle);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "open failed: unsafe CFBundleExecutable \"" + name + "\"");
    // The same bundle path is reused each round, and copy_file fails when its target exists, so
    // the folder is removed first.
    fs::remove_all(home.root() / "b");
  }
  // "Missing" passes the name check but names no file, so the error is the full program path with
  // the system error text.
  const auto broken = make_bundle(home.root() / "c", "Broken", PlistKind::xml, "Missing");
  auto missing = system.open_bundle(broken);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open failed: " + (broken / "Contents/MacOS/Missing").string() +
                                 ": No such file or directory");
}

// A preference domain may be a single file or a folder tree in the configuration folder; both are
// removed, and a second delete reports the domain as not found.
TEST(LinuxSystem, DeletesAPreferenceDomainFileOrFolder) {
  testing::TempHome home;
  LinuxSystem system;
  testing::write_text(home.config_dir() / "cz.kavelo.studio", "prefs");
  fs::create_directories(home.config_dir() / "cz.kavelo.notes" / "sub");
  testing::write_text(home.config_dir() / "cz.kavelo.notes" / "sub" / "a", "a");
  EXPECT_TRUE(system.delete_preferences("cz.kavelo.studio"));
  EXPECT_TRUE(system.delete_preferences("cz.kavelo.notes"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "cz.kavelo.studio"));
  EXPECT_FALSE(fs::exists(home.config_dir() / "cz.kavelo.notes"));
  EXPECT_EQ(system.delete_preferences("cz.kavelo.studio").error(),
            "defaults failed: Domain cz.kavelo.studio not found.");

  testing::write_text(home.root() / "precious", "keep");
  // Names that climb out, contain a slash, are empty or are "." or ".." are refused, and the file
  // beside the configuration folder survives.
  for (const char* domain : {"../precious", "..", ".", "a/b", ""}) {
    SCOPED_TRACE(domain);
    EXPECT_FALSE(system.delete_preferences(domain));
  }
  EXPECT_TRUE(fs::exists(home.root() / "precious"));
  EXPECT_TRUE(fs::exists(home.config_dir())) << "\".\" is not the whole configuration folder";
}

// lstat reports a symlink's own metadata, not its target's; on failure the error is recorded and a
// zeroed struct is returned.
struct stat lstat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Checks that a copy keeps contents, modes, nanosecond times and symlinks as links, including ones
// pointing outside the tree.
TEST(LinuxSystem, CopiesABundleWithLinksModesAndTimes) {
  testing::TempHome home;
  LinuxSystem system;
  const auto source = home.root() / "mnt" / "Studio.app";
  fs::create_directories(source / "Contents" / "MacOS");
  fs::create_directories(source / "Contents" / "Resources" / "ro");
  // 3 << 20 is 3 MiB of 'b', compared whole after the copy.
  testing::write_text(source / "Contents" / "MacOS" / "Studio", std::string(3 << 20, 'b'));
  fs::permissions(source / "Contents" / "MacOS" / "Studio", fs::perms(0751));
  fs::create_symlink("MacOS/Studio", source / "Contents" / "relative link");
  fs::create_symlink("/etc/passwd", source / "Contents" / "absolute link");
  // This link leads outside the source tree; the secret file beside it must not appear in the
  // copy.
  fs::create_symlink("../../outside", source / "Contents" / "Resources" / "dir link");
  fs::create_directories(home.root() / "outside");
  testing::write_text(home.root() / "outside" / "secret", "not copied");
  testing::write_text(source / "Contents" / "Resources" / "ro" / "file", "r");
  // The read-only folder ends with mode 0555 in the copy while it still holds its file.
  fs::permissions(source / "Contents" / "Resources" / "ro", fs::perms(0555));
  // Access and modification times are both 1300000000 s and 5 ns, so a copy that drops nanoseconds
  // fails the tv_nsec check.
  const timespec times[2] = {{1300000000, 5}, {1300000000, 5}};
  for (const char* p : {"Contents/MacOS/Studio", "Contents/Resources/ro", "Contents"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, (source / p).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // AT_SYMLINK_NOFOLLOW stamps the link itself, so the copy must keep link times, not its
  // target's.
  ASSERT_EQ(::utimensat(AT_FDCWD, (source / "Contents/relative link").c_str(), times,
                        AT_SYMLINK_NOFOLLOW),
            0);

  const auto staging = home.root() / "Applications" / ".Studio.app.kavelo-new";
  ASSERT_TRUE(system.copy_bundle(source, staging));
  const auto contents = staging / "Contents";
  EXPECT_EQ(testing::read_text(contents / "MacOS" / "Studio"), std::string(3 << 20, 'b'));
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(lstat_of(contents / "MacOS" / "Studio").st_mode & 07777, 0751u);
  EXPECT_EQ(lstat_of(contents / "Resources" / "ro").st_mode & 07777, 0555u);
  for (const char* p :
       {"Contents/MacOS/Studio", "Contents/Resources/ro", "Contents", "Contents/relative link"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(lstat_of(staging / p).st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(lstat_of(staging / p).st_mtim.tv_nsec, 5);
  }
  EXPECT_EQ(fs::read_symlink(contents / "relative link"), "MacOS/Studio");
  EXPECT_EQ(fs::read_symlink(contents / "absolute link"), "/etc/passwd");
  EXPECT_EQ(fs::read_symlink(contents / "Resources" / "dir link"), "../../outside");
  // is_symlink confirms the outside link was copied as a link rather than followed into a
  // directory.
  EXPECT_TRUE(fs::is_symlink(contents / "Resources" / "dir link")) << "never followed";

  // Copying again over the earlier copy (a stale staging copy) gives the same tree.
  testing::write_text(source / "Contents" / "MacOS" / "Studio", "v2");
  // The second copy lands on a tree that holds a 0555 folder and must replace the old contents.
  ASSERT_TRUE(system.copy_bundle(source, staging));
  EXPECT_EQ(testing::read_text(contents / "MacOS" / "Studio"), "v2");
  // Write permission is restored on both read-only folders so the temporary tree can be removed
  // afterwards.
  fs::permissions(source / "Contents" / "Resources" / "ro", fs::perms(0755));
  fs::permissions(contents / "Resources" / "ro", fs::perms(0755));
}

// A FIFO inside a bundle stops the copy, and the message names that entry; a missing source is
// named with its system error text.
TEST(LinuxSystem, CopyRefusesDevicesAndNamesWhatFailed) {
  testing::TempHome home;
  LinuxSystem system;
  const auto source = home.root() / "Odd.app";
  fs::create_directories(source);
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0644), 0);
  auto refused = system.copy_bundle(source, home.root() / "copy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "ditto failed: " + (source / "pipe").string() + ": Operation not supported");

  auto missing = system.copy_bundle(home.root() / "None.app", home.root() / "copy2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "ditto failed: " + (home.root() / "None.app").string() + ": No such file or directory");
}

}  // namespace
}  // namespace kavelo
