#include "shell/gtk/gtk_shell.hpp"

#include <unistd.h>

#include <memory>

#include "background/window.hpp"
#include "common/identity.hpp"
#include "platform/process.hpp"
#include "shell/gtk/native_menus.hpp"

namespace kavelo::shell {
namespace {

// Fixed text: the event name and payload travel as arguments, never as script.
constexpr std::string_view deliver_script =
    "if (window.__kaveloDeliver) window.__kaveloDeliver(event, JSON.parse(payload));";

const platform::Status window_gone = tl::unexpected(std::string("window main does not exist"));

}  // namespace

GtkShell::GtkShell(GtkApplication* app, std::string executable)
    : app_(app), executable_(std::move(executable)) {}

void GtkShell::attach_window(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  // The pointers are cleared when GTK destroys the window, so later lookups find nothing.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
}

void GtkShell::attach_tray(AppIndicator* indicator) {
  tray_ = indicator;
}

void GtkShell::set_page_ready(bool ready) {
  page_ready_ = ready;
  while (page_ready_ && !waiting_events_.empty()) {
    auto [event, payload] = std::move(waiting_events_.front());
    waiting_events_.pop_front();
    deliver(event, payload);
  }
}

bool GtkShell::has_main_window() {
  return window_ != nullptr;
}

platform::Status GtkShell::show_window() {
  if (!window_) return window_gone;
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

platform::Status GtkShell::hide_window() {
  if (!window_) return window_gone;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

platform::Status GtkShell::unminimise_window() {
  if (!window_) return window_gone;
  gtk_window_deiconify(window_);
  return {};
}

platform::Status GtkShell::focus_window() {
  if (!window_) return window_gone;
  gtk_window_present(window_);
  return {};
}

platform::Status GtkShell::emit(std::string_view event, const Json& payload) {
  auto text = json::compact(payload);
  if (!text) return tl::unexpected(text.error());
  post([this, event = std::string(event), text = std::move(*text)] {
    if (page_ready_) {
      deliver(event, text);
    } else {
      waiting_events_.emplace_back(event, text);
    }
  });
  return {};
}

void GtkShell::deliver(const std::string& event, const std::string& payload) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", event.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, deliver_script.data(), static_cast<gssize>(deliver_script.size()),
      g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

platform::Status GtkShell::set_app_menu(const platform::AppMenu& menu) {
  auto model = build_app_menu(app_, menu);
  if (!model) return tl::unexpected(model.error());
  gtk_application_set_menubar(app_, G_MENU_MODEL(*model));
  g_object_unref(*model);
  return {};
}

bool GtkShell::has_tray(std::string_view id) {
  return tray_ != nullptr && id == identity::main_tray;
}

platform::Status GtkShell::set_tray_menu(std::string_view id, const platform::TrayMenu& menu) {
  if (!has_tray(id)) return tl::unexpected("no tray icon " + std::string(id));
  auto widget = build_tray_menu(*this, menu);
  if (!widget) return tl::unexpected(widget.error());
  app_indicator_set_menu(tray_, *widget);
  return {};
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::restart(const std::vector<std::string>& args) {
  // The program is started by its path, so a launcher replaced in place starts as the new one.
  platform::replace_process(executable_, args);
  exit(1);  // execv returned: the restart failed, so end as a failure
}

void GtkShell::post(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added, so posted work keeps its
  // order whichever thread posts it.
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kavelo::shell
