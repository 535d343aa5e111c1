/*
 * Runs a command-line program either on three pipes or on a pseudo-terminal and collects
 * everything it prints. pump is the only reader: it polls the open streams and appends what
 * arrives to out_ or err_. It marks a stream as ended by setting its descriptor to -1. read_until
 * and finish call pump in 50 ms slices until their condition holds or their deadline passes. In
 * terminal mode, one master descriptor carries all output and takes typed input, and err_fd_ stays
 * -1.
 */
#include "support/cli_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kavelo::testing {

using Clock = std::chrono::steady_clock;

CliProcess::CliProcess(const std::vector<std::string>& argv, Mode mode, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // `input` is written only in pipe mode; on a terminal, text is sent later with type.
  if (mode == Mode::terminal) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    // Exit status 127 stands for a program that exec could not start.
    if (pid_ == 0) {
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    out_fd_ = master;
    return;
  }

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs (a password line) fit the pipe's buffer.
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // Standard input was closed after the single write, so the child reads `input` and then end of
  // input.
  out_fd_ = out[0];
  err_fd_ = err[0];
}

CliProcess::~CliProcess() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Reads what is there within `wait`; false once every stream has ended.
bool CliProcess::pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  std::string* into[2];
  int count = 0;
  for (auto [fd, text] : {std::pair{&out_fd_, &out_}, std::pair{&err_fd_, &err_}}) {
    if (*fd < 0) continue;
    fds[count] = {*fd, POLLIN, 0};
    into[count++] = text;
  }
  if (count == 0) return false;
  // A timeout or an interrupted poll counts as the streams still being open.
  if (::poll(fds, count, static_cast<int>(wait.count())) <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      into[i]->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // The end, or EIO from a terminal whose other side is closed.
    if (fds[i].fd == out_fd_) {
      ::close(out_fd_);
      out_fd_ = -1;
    } else {
      ::close(err_fd_);
      err_fd_ = -1;
    }
  }
  return true;
}

bool CliProcess::read_until(const std::function<bool(const std::string&)>& seen,
                            std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!seen(out_)) {
    // seen is checked once more, so output read by the last pump still counts.
    if (Clock::now() >= end || !pump(std::chrono::milliseconds(50))) return seen(out_);
  }
  return true;
}

void CliProcess::type(const std::string& bytes) {
  (void)!::write(out_fd_, bytes.data(), bytes.size());
}

int CliProcess::finish(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // Output is drained first, so a program blocked on a full pipe can go on and end.
  while (Clock::now() < end && pump(std::chrono::milliseconds(50))) {
  }
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The raw wait status is kept and decoded below, where a signal gives 128 plus its number.
      status_ = status;
    } else if (Clock::now() >= end) {
      // The child is left running; the destructor then kills and reaps it.
      return -1;
    } else {
      ::usleep(10'000);
    }
  }
  if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
  return 128 + WTERMSIG(*status_);
}

}  // namespace kavelo::testing
