#pragma once

#include <functional>
#include <mutex>

#include "host/main_loop.hpp"
#include "platform/shell.hpp"

namespace kavelo::cli {

// The launcher's shell for one command line: no window, a main loop of posted work, and the
// core's events handed to the printer.
class CliShell final : public platform::Shell {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;

  // Set before any command runs.
  void set_sink(EventSink sink);

  bool has_main_window() override { return true; }
  platform::Status show_window() override { return {}; }
  platform::Status hide_window() override { return {}; }
  platform::Status unminimise_window() override { return {}; }
  platform::Status focus_window() override { return {}; }
  platform::Status emit(std::string_view event, const Json& payload) override;
  platform::Status set_app_menu(const platform::AppMenu&) override { return {}; }
  bool has_tray(std::string_view id) override;
  platform::Status set_tray_menu(std::string_view id, const platform::TrayMenu& menu) override;
  void exit(int code) override { loop_.exit(code); }
  // The command line never restarts itself: a restart request ends it as a failure.
  void restart(const std::vector<std::string>&) override { loop_.exit(1); }
  void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }

  // Runs posted work until exit() is called; returns its code.
  int run() {
    return loop_.run([] { return false; });
  }

 private:
  host::MainLoop loop_;
  std::mutex sink_mutex_;
  EventSink sink_;
};

}  // namespace kavelo::cli
