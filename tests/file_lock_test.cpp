/*
 * Tests the file-lock helpers: shared locks against exclusive ones, release, a holder process that
 * is killed, and refusal to lock through a symbolic link. `free_for` probes through a descriptor
 * of its own, so a lock held elsewhere in the same test still counts as taken.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/file_lock.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

namespace fs = std::filesystem;
using files::LockMode;

// Whether a lock in `mode` could be taken now, through a descriptor of its own.
bool free_for(const fs::path& path, LockMode mode) {
  // An error result means the probe itself failed and fails the test, while a false value means
  // the lock is busy.
  auto held = files::try_lock_file(path, mode);
  EXPECT_TRUE(held) << (held ? "" : held.error());
  return held && *held;
}

TEST(FileLock, SharedHoldersExcludeOnlyExclusiveOnesAndReleaseFreesTheFile) {
  testing::TempHome home;
  const fs::path path = home.root() / "x.lock";
  struct Case {
    LockMode held;
    bool shared_free;
    bool exclusive_free;
  };
  for (const Case c :
       {Case{LockMode::shared, true, false}, Case{LockMode::exclusive, false, false}}) {
    auto lock = files::lock_file(path, c.held);
    // Both checks happen while `lock` is held, and after `release()` the file must be free again
    // for an exclusive lock.
    ASSERT_TRUE(lock && lock->held());
    EXPECT_EQ(free_for(path, LockMode::shared), c.shared_free);
    EXPECT_EQ(free_for(path, LockMode::exclusive), c.exclusive_free);
    lock->release();
    EXPECT_TRUE(free_for(path, LockMode::exclusive));
  }
}

TEST(FileLock, AHolderThatDiesFreesItsLock) {
  testing::TempHome home;
  const fs::path path = home.root() / "x.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child writes to the pipe only after `lock_file` has returned, so the parent checks only
  // once the lock is held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = files::lock_file(path, LockMode::exclusive);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The killed child runs no release code, so only its death can free the lock.
  EXPECT_FALSE(free_for(path, LockMode::shared));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(free_for(path, LockMode::exclusive));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(FileLock, NeverOpensThroughALink) {
  testing::TempHome home;
  const fs::path target = home.root() / "elsewhere";
  const fs::path path = home.root() / "x.lock";
  fs::create_symlink(target, path);
  // Failing on a link must also leave the link's missing target uncreated.
  EXPECT_FALSE(files::lock_file(path, LockMode::exclusive));
  EXPECT_FALSE(fs::exists(target));
  fs::create_directory(home.root() / "folder");
  fs::create_symlink(home.root() / "folder", home.root() / "folder-link");
  // A folder reached through a link is refused, while the real folder locks normally.
  EXPECT_FALSE(files::try_lock_folder(home.root() / "folder-link", LockMode::exclusive));
  EXPECT_TRUE(files::try_lock_folder(home.root() / "folder", LockMode::exclusive));
}

}  // namespace
}  // namespace kavelo
