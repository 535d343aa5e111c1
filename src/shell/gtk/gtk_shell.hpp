#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace kavelo::shell {

// The window shell on GTK: window "main" with its web view, the application menu as the
// window's menu bar, the tray icon "main" as an Ayatana indicator. emit() and post() may be
// called from any thread; everything else runs on the main thread.
class GtkShell final : public platform::Shell {
 public:
  GtkShell(GtkApplication* app, std::string executable);

  // Main thread: the window and its view, once created; the tray once it exists.
  void attach_window(GtkWindow* window, WebKitWebView* view);
  void attach_tray(AppIndicator* indicator);
  // Main thread: the interface finished loading (events can reach it) or is loading anew.
  void set_page_ready(bool ready);

  bool has_main_window() override;
  platform::Status show_window() override;
  platform::Status hide_window() override;
  platform::Status unminimise_window() override;
  platform::Status focus_window() override;
  platform::Status emit(std::string_view event, const Json& payload) override;
  platform::Status set_app_menu(const platform::AppMenu& menu) override;
  bool has_tray(std::string_view id) override;
  platform::Status set_tray_menu(std::string_view id, const platform::TrayMenu& menu) override;
  void exit(int code) override;
  void restart(const std::vector<std::string>& args) override;
  void post(std::function<void()> fn) override;

  int exit_code() const { return exit_code_; }
  GtkApplication* app() const { return app_; }
  WebKitWebView* view() const { return view_; }

 private:
  void deliver(const std::string& event, const std::string& payload);

  GtkApplication* app_;
  std::string executable_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  AppIndicator* tray_ = nullptr;
  bool page_ready_ = false;
  std::deque<std::pair<std::string, std::string>> waiting_events_;
  int exit_code_ = 0;
};

}  // namespace kavelo::shell
