#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "app/dispatcher.hpp"
#include "host/main_loop.hpp"
#include "platform/shell.hpp"

namespace kavelo::headless {

// The window shell without a window: a main-thread loop fed by posted work, with events
// and replies written as JSON lines.
class HeadlessShell final : public platform::Shell {
 public:
  // `executable`: the path the host was started from. A restart starts that path again, so a
  // host whose folder an update replaced starts as the new program.
  HeadlessShell(std::FILE* out, std::string executable)
      : out_(out), executable_(std::move(executable)) {}

  bool has_main_window() override { return true; }
  platform::Status show_window() override;
  platform::Status hide_window() override;
  platform::Status unminimise_window() override { return {}; }
  platform::Status focus_window() override { return {}; }
  platform::Status emit(std::string_view event, const Json& payload) override;
  platform::Status set_app_menu(const platform::AppMenu& menu) override;
  bool has_tray(std::string_view id) override;
  platform::Status set_tray_menu(std::string_view id, const platform::TrayMenu& menu) override;
  void exit(int code) override;
  void restart(const std::vector<std::string>& args) override;
  void post(std::function<void()> fn) override;

  // Main thread: writes one line and flushes it.
  void write_line(const std::string& line);

  // Main thread: runs posted work until exit() is called or `done` holds with nothing
  // queued. Returns the exit code.
  int run(const std::function<bool()>& done) { return loop_.run(done); }

  bool window_visible() const { return window_visible_; }

 private:
  std::FILE* out_;
  std::string executable_;
  host::MainLoop loop_;
  bool window_visible_ = true;
  platform::AppMenu app_menu_;
  platform::TrayMenu tray_menu_;
};

// Requests read but not answered yet, at most: past either bound the host stops reading its
// input until a reply goes out (one line larger than the byte bound is still taken alone).
inline constexpr std::size_t max_backlog_lines = 256;
inline constexpr std::size_t max_backlog_bytes = 32u << 20;

// Reads requests, one JSON line each, from `in_fd` and answers each with one line until the
// input ends and every reply is written, or a command ends the launcher. Returns the exit code.
int serve(HeadlessShell& shell, app::Dispatcher& dispatcher, int in_fd);

}  // namespace kavelo::headless
