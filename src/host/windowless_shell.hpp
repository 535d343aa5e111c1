#pragma once

#include <functional>
#include <string_view>

#include "host/main_loop.hpp"
#include "platform/shell.hpp"

namespace kavelo::host {

// What the shells without a window (the headless host, the command line) share: a main loop
// of posted work, a window that is only a flag, menus that are only kept, and the tray the
// commands keep current. Each shell adds where its events go and how it restarts.
class WindowlessShell : public platform::Shell {
 public:
  bool has_main_window() override { return true; }
  platform::Status show_window() override;
  platform::Status hide_window() override;
  platform::Status unminimise_window() override { return {}; }
  platform::Status focus_window() override { return {}; }
  platform::Status set_app_menu(const platform::AppMenu& menu) override;
  bool has_tray(std::string_view id) override;
  platform::Status set_tray_menu(std::string_view id, const platform::TrayMenu& menu) override;
  void exit(int code) override { loop_.exit(code); }
  void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }

  // Main thread: runs posted work until exit() is called or `done` holds with nothing
  // queued. Returns the exit code.
  int run(const std::function<bool()>& done) { return loop_.run(done); }

  bool window_visible() const { return window_visible_; }

 private:
  MainLoop loop_;
  bool window_visible_ = true;
  platform::AppMenu app_menu_;
  platform::TrayMenu tray_menu_;
};

}  // namespace kavelo::host
