#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.hpp"
#include "platform/menu.hpp"

namespace kavelo::platform {

using Status = tl::expected<void, std::string>;

// The window shell as the core sees it: the one window "main", events to the interface,
// the menus, the event loop. emit() and post() may be called from any thread; every other
// member is called on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Window "main". Each step fails with a text when the window is gone.
  virtual bool has_main_window() = 0;
  virtual Status show_window() = 0;
  virtual Status hide_window() = 0;
  virtual Status unminimise_window() = 0;
  virtual Status focus_window() = 0;

  // Sends an event to every web view of the launcher, in the order of the calls.
  virtual Status emit(std::string_view event, const Json& payload) = 0;

  virtual Status set_app_menu(const AppMenu& menu) = 0;
  // Fails when there is no tray icon with that id.
  virtual bool has_tray(std::string_view id) = 0;
  virtual Status set_tray_menu(std::string_view id, const TrayMenu& menu) = 0;

  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // Starts the launcher anew with the arguments and ends this process.
  virtual void restart(const std::vector<std::string>& args) = 0;

  // Runs fn on the main thread soon. Safe to call from any thread.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace kavelo::platform
