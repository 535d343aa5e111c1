/*
 * Tests that state files and related files on disk are written without tearing, without following
 * links planted in the way, and without leaving temporaries behind, and that reads never hang on
 * odd file types. Each test gets a fresh home from HomeTest, and the StateFileSafety fixture
 * creates the data directory first so links and FIFOs can be planted there before any state call
 * runs. Checks then look at the victim files, the link targets and the directory listing to see
 * what each write actually touched.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/cache.hpp"
#include "platform/linux/login_item.hpp"
#include "state/files.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;
using testing::HomeTest;
using testing::read_text;
using testing::write_text;

// Lists the bare names of entries in dir, not its subdirectories, whose last suffix is ".tmp"; the
// tests use it after writes to prove no temporary file was left behind.
std::vector<std::string> temporary_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
  }
  return found;
}

class StateFileSafety : public HomeTest {
 protected:
  // Creating the data directory here lets a test plant links or FIFOs in it before any state call
  // creates it.
  void SetUp() override { std::filesystem::create_directories(home.data_dir()); }
};

// Concurrent read-change-writes of local.json, as concurrent profile updates do them: every
// reader sees a whole file, so the device id is never lost, and no write fails.
TEST_F(StateFileSafety, ConcurrentWritersNeverTearAFileOrLoseEachOthersTemporary) {
  Local first;
  first.device_id = "dev-1";
  // Seeding a known device id first gives every thread a value it can check on each read.
  ASSERT_TRUE(state::write_json(state::local_file, first));

  std::atomic<int> failures{0};
  std::atomic<int> lost_device{0};
  std::vector<std::thread> writers;
  // 40 threads of 5 rounds each make 200 overlapping read-change-write cycles.
  for (int i = 0; i < 40; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        // A torn or half-written file reads as a default Local whose device id is not "dev-1", so
        // this counter catches any reader that saw a partial file.
        Local local = state::read_json<Local>(state::local_file);
        if (local.device_id != "dev-1") ++lost_device;
        // Records of very different lengths, so a torn file would show.
        local.profile =
            Json({{"name", std::string(static_cast<std::size_t>((i * 97 + round) % 3000), 'x')}});
        // A failed write here would mean one writer's temporary was removed or renamed by another.
        if (!state::write_json(state::local_file, local)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lost_device, 0);
  EXPECT_EQ(state::read_json<Local>(state::local_file).device_id, "dev-1");
  EXPECT_TRUE(Json::accept(read_text(home.data_dir() / "local.json")));
  // With 200 writes done, any leftover ".tmp" name would mean a writer did not rename or remove
  // its own temporary.
  EXPECT_TRUE(temporary_files(home.data_dir()).empty());
}

// A link planted where a temporary file used to be named must not lead the write elsewhere.
TEST_F(StateFileSafety, WritesNeverGoThroughPlantedLinks) {
  // The victim lives outside the data directory, so a write through a planted link would change
  // it.
  const auto victim = home.root() / "victim";
  struct Case {
    const char* planted;
    std::function<bool()> write;
  };
  const std::vector<Case> cases = {
      {"settings.tmp",
       [] { return state::write_json(state::settings_file, Settings::defaults()).has_value(); }},
      {"local.tmp", [] { return state::write_json(state::local_file, Local{}).has_value(); }},
      {"registry.tmp",
       [] { return state::write_json(state::registry_file, Registry{}).has_value(); }},
      {"catalog-cache.tmp",
       [] {
         return catalog::replace_cache({"{}", "sig"}, [](const catalog::Cached&) { return false; })
             .has_value();
       }},
  };
  for (const Case& c : cases) {
    // The victim is rewritten each round so a change made in one case cannot pass unnoticed in the
    // next.
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, home.data_dir() / c.planted);
    EXPECT_TRUE(c.write()) << c.planted;
    EXPECT_EQ(read_text(victim), "precious") << c.planted;
    // The link still being there shows the writer neither followed nor replaced it, so it wrote
    // through some other temporary name.
    EXPECT_TRUE(std::filesystem::is_symlink(home.data_dir() / c.planted)) << c.planted;
  }
}

// The probe name is ".kavelo-probe-" plus this process id, the same name default_install_dir would
// build when called from this process, so the planted link sits exactly where the probe goes.
TEST_F(StateFileSafety, TheInstallDirectoryProbeNeverWritesThroughALink) {
  const auto folder = home.root() / "Applications-system";
  std::filesystem::create_directory(folder);
  const auto victim = home.root() / "victim";
  write_text(victim, "precious");
  const auto probe = folder / (".kavelo-probe-" + std::to_string(::getpid()));
  std::filesystem::create_symlink(victim, probe);

  (void)state::default_install_dir(folder);
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(probe)) << "only the probe's own file is removed";
}

// The entry is a dangling link, so opening it for writing would create the victim; registering
// must replace the link with a regular file instead.
TEST_F(StateFileSafety, TheAutostartEntryReplacesADanglingLinkInsteadOfFollowingIt) {
  const auto entry = home.config_dir() / "autostart" / "kavelo.desktop";
  std::filesystem::create_directories(entry.parent_path());
  const auto victim = home.root() / "created-through-the-link";
  std::filesystem::create_symlink(victim, entry);

  platform::linux_desktop::AutostartLoginItem item("/opt/kavelo/kavelo");
  ASSERT_TRUE(item.register_item());
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_FALSE(std::filesystem::is_symlink(entry));
  // The written entry must contain the "--hidden" argument.
  EXPECT_NE(read_text(entry).find("--hidden"), std::string::npos);
  // The replacement must not leave a temporary file in the autostart folder.
  EXPECT_TRUE(temporary_files(entry.parent_path()).empty());
}

// A FIFO (or any file that is not a regular one) reads as the empty value at once.
TEST_F(StateFileSafety, AFifoInPlaceOfAStateFileReadsEmptyWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<bool()> reads_empty;
  };
  const std::vector<Case> cases = {
      {"settings.json",
       [] { return state::read_json<Settings>(state::settings_file) == Settings::defaults(); }},
      {"local.json", [] { return state::read_json<Local>(state::local_file) == Local{}; }},
      {"registry.json", [] { return state::read_json<Registry>(state::registry_file).empty(); }},
      {"catalog-cache.json", [] { return !catalog::read_cache(); }},
  };
  for (const Case& c : cases) {
    const auto fifo = home.data_dir() / c.name;
    // Opening a FIFO for reading blocks until some writer opens it, so each read runs on its own
    // thread with a 5 second limit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, c.reads_empty);
    if (read.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the read waits for a writer";
      // Free the blocked reader so the test can end.
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(read.get()) << c.name;
    std::filesystem::remove(fifo);
  }
}

// A state file may be a link the user made to a file kept elsewhere.
TEST_F(StateFileSafety, AStateFileThatIsALinkToARegularFileIsRead) {
  const auto kept = home.root() / "dotfiles-settings.json";
  write_text(kept, R"({"theme": "dark"})");
  std::filesystem::create_symlink(kept, home.data_dir() / "settings.json");
  // Only the theme comes from the linked file; the other members keep their defaults.
  EXPECT_EQ(state::read_json<Settings>(state::settings_file).theme, "dark");
}

// The temporary file cannot be written whole: the error is the system's text, the previous
// file stays, and no temporary file is left behind.
TEST_F(StateFileSafety, AWriteThatFailsHalfwayLeavesThePreviousFileAndNoTemporary) {
  ASSERT_TRUE(state::write_json(state::settings_file, Settings::defaults()));
  const std::string before = read_text(home.data_dir() / "settings.json");
  Settings changed = Settings::defaults();
  changed.theme = "dark";

  // The file size limit is dropped to 16 bytes so writing the settings text fails partway with
  // EFBIG.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process, so it is ignored and the failing write returns
  // an error instead.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = state::write_json(state::settings_file, changed);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(failed);
  // "File too large" is the usual strerror text for EFBIG.
  EXPECT_EQ(failed.error(), "File too large");
  EXPECT_EQ(read_text(home.data_dir() / "settings.json"), before);
  EXPECT_TRUE(temporary_files(home.data_dir()).empty());
}

}  // namespace
}  // namespace kavelo
