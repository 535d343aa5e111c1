/*
 * Starts an application bundle as a detached process and reads the running processes through
 * /proc. start_bundle takes the executable name from the bundle's Info.plist, checks it, prepares
 * a SpawnSetup and spawns the program by its absolute path, then hands the pid to
 * reap_in_background. process_command_lines and terminate_processes_starting_with both go through
 * for_each_process, which passes each pid with its command line.
 */
#include "platform/linux/bundle_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "common/unique_fd.hpp"
#include "platform/linux/bundle_plist.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace kavelo::platform::linux_desktop {
namespace {

// The executable name comes from a file inside the bundle: it must name a file directly in
// Contents/MacOS, nothing above or beside it.
bool safe_executable_name(const std::string& name) {
  // Refusing "." and ".." and any '/' keeps the joined path inside Contents/MacOS; the
  // two-character string_view puts the NUL in the set too, so "../x", "a/b" and a name holding a
  // NUL fail while "App" passes.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Owns the spawn file actions and attributes for one posix_spawn call; they are initialised and
// destroyed with the object, cannot be copied, and prepare must run before they are passed on.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A detached application: own session, default signal handling and an empty signal mask
  // (not whatever this thread had), "/" as working folder, and only stdio open.
  int prepare() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = 0;
    // The first nonzero error number is kept in rc and returned; a full default set resets every
    // signal this process ignores back to its default in the child.
    if ((rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                         POSIX_SPAWN_SETSIGDEF)) != 0 ||
        (rc = posix_spawnattr_setsigmask(&attributes_, &none)) != 0 ||
        (rc = posix_spawnattr_setsigdefault(&attributes_, &all)) != 0) {
      return rc;
    }
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if ((rc = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) != 0) {
        return rc;
      }
    }
    // After the three /dev/null opens, every descriptor from 3 upward is closed in the child,
    // including any without close-on-exec.
    if ((rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) != 0 ||
        (rc = posix_spawn_file_actions_addchdir_np(&actions_, "/")) != 0) {
      return rc;
    }
    return 0;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads pid/cmdline relative to the open /proc descriptor, retrying on EINTR; trailing NULs are
// cut and inner ones become spaces, so "app\0--x\0" gives "app --x", while an empty file or one
// that cannot be opened gives nullopt.
std::optional<std::string> read_command_line(int proc_fd, const char* pid) {
  std::string path = std::string(pid) + "/cmdline";
  const UniqueFd fd(::openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (bytes.empty()) return std::nullopt;
  for (char& c : bytes) {
    if (c == '\0') c = ' ';
  }
  return bytes;
}

template <typename Visit>
void for_each_process(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    // Only names starting with 1 to 9 are process ids; this skips ".", ".." and "self".
    if (name[0] < '1' || name[0] > '9') continue;
    if (auto line = read_command_line(::dirfd(proc), name)) {
      visit(static_cast<pid_t>(std::strtol(name, nullptr, 10)), std::move(*line));
    }
  }
  ::closedir(proc);
}

}  // namespace

tl::expected<void, std::string> start_bundle(const std::filesystem::path& given) {
  // The running check looks for the bundle's full path in command lines, so the program is
  // started by its absolute path.
  const auto bundle = std::filesystem::absolute(given);
  auto name = bundle_info_string(bundle, "CFBundleExecutable");
  if (!name) return tl::unexpected("open failed: " + name.error());
  if (!safe_executable_name(*name)) {
    return tl::unexpected("open failed: unsafe CFBundleExecutable \"" + *name + "\"");
  }
  // For /Apps/Foo.app with CFBundleExecutable "Foo" this is /Apps/Foo.app/Contents/MacOS/Foo.
  const std::string program = (bundle / "Contents" / "MacOS" / *name).string();

  SpawnSetup setup;
  if (int rc = setup.prepare(); rc != 0) {
    return tl::unexpected("open failed: " + std::string(std::strerror(rc)));
  }
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv, environ);
  if (rc != 0) return tl::unexpected("open failed: " + program + ": " + std::strerror(rc));

  reap_in_background(pid);
  return {};
}

std::vector<std::string> process_command_lines() {
  std::vector<std::string> lines;
  for_each_process([&](pid_t, std::string line) { lines.push_back(std::move(line)); });
  return lines;
}

void terminate_processes_starting_with(const std::string& prefix) {
  const pid_t self = ::getpid();
  // Matching is on the space-joined text, and our own pid is skipped, so a prefix that also
  // matches this process does not end it.
  for_each_process([&](pid_t pid, const std::string& line) {
    if (pid != self && line.starts_with(prefix)) ::kill(pid, SIGTERM);
  });
}

}  // namespace kavelo::platform::linux_desktop
