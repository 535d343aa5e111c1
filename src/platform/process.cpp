/*
 * Starts processes with posix_spawnp. SystemProcessRunner::run wires the child's standard output
 * and standard error to two pipes, drains both together, then waits for the exit status.
 * start_detached leaves the child running and hands its pid to a background thread that reaps it.
 * replace_process swaps this process for another program through execv.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// The child gets this process's environment unchanged.
extern char** environ;

namespace kavelo::platform {
namespace {

void close_pipe(int fds[2]) {
  if (fds[0] >= 0) ::close(fds[0]);
  if (fds[1] >= 0) ::close(fds[1]);
}

// Reads both pipes to their ends at once, so that a tool filling one while we wait on the
// other cannot stall.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // poll ignores a negative fd, so a pipe marked -1 at its end stops being watched while the other
  // is still read.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    // With no timeout, poll blocks until either pipe has data or is closed; an error other than
    // EINTR ends the drain with whatever was read so far.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of zero is end of file, which a pipe gives once every copy of its write end is
      // closed; a hard read error is treated the same way.
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

tl::expected<ProcessResult, std::string> SystemProcessRunner::run(
    const std::vector<std::string>& argv) {
  if (argv.empty()) return tl::unexpected(std::string("no program"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child except for the dup2 copies on descriptors 1 and
  // 2, which the dup2 action leaves inheritable.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    int error = errno;
    close_pipe(out);
    close_pipe(err);
    return tl::unexpected(argv[0] + ": " + std::strerror(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Both write ends are closed in the parent by this point, also on success; while the parent held
  // them, drain would never see end of file.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // A failed spawn gives the system's text alone, without the program name.
    return tl::unexpected(std::string(std::strerror(rc)));
  }

  ProcessResult result;
  drain(out[0], err[0], result.output, result.error_output);
  ::close(out[0]);
  ::close(err[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(std::string(std::strerror(errno)));
  }
  // A normal exit gives its code and a signal gives 128 plus its number, so SIGKILL (9) gives 137;
  // any other state gives 128.
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

tl::expected<void, std::string> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return tl::unexpected(std::string("no program"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's own chatter is not ours to show, and it must not hold our input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard error is not redirected, so the child still writes to this process's standard error.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(std::string(std::strerror(rc)));
  // Without a waiter, the ended child would stay a zombie.
  reap_in_background(pid);
  return {};
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // The wait is retried only on EINTR, and the status is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void replace_process(const std::string& program, const std::vector<std::string>& args) {
  // owned keeps the strings alive and writable, because execv takes char* pointers into them.
  std::vector<std::string> owned = {program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // execv uses argv[0] as a path and does not search PATH, so `program` must name the file itself.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
}

}  // namespace kavelo::platform
