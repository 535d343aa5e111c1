#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/shell.hpp"

namespace kavelo::platform::fake {

// A window shell without a window: records what the core asked of it and runs posted
// work when the test pumps it.
class FakeShell final : public Shell {
 public:
  bool window_exists = true;
  bool window_visible = true;
  bool tray_exists = true;
  bool fail_menus = false;
  std::vector<std::pair<std::string, Json>> events;
  std::mutex events_lock;
  std::optional<AppMenu> app_menu;
  std::optional<TrayMenu> tray_menu;
  std::optional<int> exit_code;

  bool has_main_window() override { return window_exists; }
  Status show_window() override {
    return window_step([this] { window_visible = true; });
  }
  Status hide_window() override {
    return window_step([this] { window_visible = false; });
  }
  Status unminimise_window() override {
    return window_step([] {});
  }
  Status focus_window() override {
    return window_step([] {});
  }

  // Installs on the worker pool emit at once; tests read `events` once the work has ended.
  Status emit(std::string_view event, const Json& payload) override {
    std::lock_guard guard(events_lock);
    events.emplace_back(std::string(event), payload);
    return {};
  }

  Status set_app_menu(const AppMenu& menu) override {
    if (fail_menus) return tl::unexpected(std::string("menu item cannot be created"));
    app_menu = menu;
    return {};
  }
  bool has_tray(std::string_view id) override { return tray_exists && id == "main"; }
  Status set_tray_menu(std::string_view id, const TrayMenu& menu) override {
    if (!has_tray(id)) return tl::unexpected(std::string("no tray icon"));
    if (fail_menus) return tl::unexpected(std::string("menu item cannot be created"));
    tray_menu = menu;
    return {};
  }

  void exit(int code) override { exit_code = code; }
  void restart(const std::vector<std::string>&) override { exit_code = 0; }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    ready_.notify_all();
  }

  // Runs what has been posted so far, on the calling (test's "main") thread.
  std::size_t run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return batch.size();
  }

  // Waits until something is posted, then runs it; false on timeout.
  bool run_posted_within(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, limit, [this] { return !posted_.empty(); })) return false;
    }
    run_posted();
    return true;
  }

 private:
  template <typename F>
  Status window_step(F step) {
    if (!window_exists) return tl::unexpected(std::string("window not found"));
    step();
    return {};
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace kavelo::platform::fake
