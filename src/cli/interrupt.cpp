#include "cli/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kavelo::cli {
namespace {

int wake_fd = -1;

void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  [[maybe_unused]] auto written = ::write(wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

void watch_interrupts(std::function<void()> on_interrupt) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // Ctrl-C then ends the program at once
  wake_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);

  std::thread([read_fd = fds[0], on_interrupt = std::move(on_interrupt)] {
    for (;;) {
      pollfd waiting{read_fd, POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char bytes[16];
      const ssize_t n = ::read(read_fd, bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) on_interrupt();
    }
  }).detach();
}

}  // namespace kavelo::cli
