#pragma once

#include <functional>
#include <mutex>

#include "host/windowless_shell.hpp"

namespace kavelo::cli {

// The launcher's shell for one command line: no window, a main loop of posted work, and the
// core's events handed to the printer.
class CliShell final : public host::WindowlessShell {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;

  // Set before any command runs.
  void set_sink(EventSink sink);

  platform::Status emit(std::string_view event, const Json& payload) override;
  // The command line never restarts itself: a restart request ends it as a failure.
  void restart(const std::vector<std::string>&) override { exit(1); }

  // Runs posted work until exit() is called; returns its code.
  int run() {
    return WindowlessShell::run([] { return false; });
  }

 private:
  std::mutex sink_mutex_;
  EventSink sink_;
};

}  // namespace kavelo::cli
