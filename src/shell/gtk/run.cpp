#include "shell/gtk/run.hpp"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "background/deep_link.hpp"
#include "background/menus.hpp"
#include "background/window.hpp"
#include "common/identity.hpp"
#include "host/launcher.hpp"
#include "platform/linux/libnotify_notifier.hpp"
#include "shell/gtk/embedded_files.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/local_instance.hpp"
#include "shell/gtk/native_menus.hpp"
#include "shell/gtk/web_view.hpp"

namespace kavelo::shell {
namespace {

constexpr const char* app_icon_file = "shell/128x128.png";

struct Launcher {
  std::vector<std::string> args;  // the command line without the program name
  std::string executable;
  bool automation = false;

  // The platform services, in the order the launcher registers them.
  std::unique_ptr<platform::linux_desktop::LibnotifyNotifier> notifier;
  // The core over the Linux layer, assembled as every shell assembles it.
  std::unique_ptr<host::Launcher> core;

  GtkApplication* app = nullptr;
  std::unique_ptr<GtkShell> shell;
  WebKitWebContext* web_context = nullptr;
  LocalInstance local_instance;
  bool window_built = false;
  std::optional<std::string> startup_error;
};

std::string no_display_reason() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string("cannot open display ") + value;
  }
  return "no display to open (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

tl::expected<GdkPixbuf*, std::string> load_icon() {
  const EmbeddedFile* file = find_embedded(app_icon_file);
  if (!file) return tl::unexpected(std::string("app icon"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, file->bytes.data(), file->bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return tl::unexpected(std::string("app icon"));
  return pixbuf;
}

// The indicator names its icon; the icon is written where the indicator is told to look.
tl::expected<std::string, std::string> write_tray_icon() {
  const EmbeddedFile* file = find_embedded(app_icon_file);
  if (!file) return tl::unexpected(std::string("app icon"));
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "kavelo" / "icons";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = (dir / (std::string(identity::bundle_id) + ".png")).string();
  const auto* bytes = reinterpret_cast<const char*>(file->bytes.data());
  // The icon of an earlier start is usually there already. The runtime folder does not
  // outlive the session, so the file is replaced whole but never synced to disk: a sync would
  // hold the window's start behind whatever else the disk is writing.
  gchar* present = nullptr;
  gsize present_size = 0;
  const bool same = g_file_get_contents(path.c_str(), &present, &present_size, nullptr) &&
                    present_size == file->bytes.size() &&
                    std::memcmp(present, bytes, present_size) == 0;
  g_free(present);
  if (same) return dir.string();
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), bytes, static_cast<gssize>(file->bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return tl::unexpected(text);
  }
  return dir.string();
}

tl::expected<void, std::string> create_tray(Launcher& l) {
  auto icon_dir = write_tray_icon();
  if (!icon_dir) return tl::unexpected(icon_dir.error());
  std::string id(identity::bundle_id);
  AppIndicator* indicator = app_indicator_new_with_path(
      id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
  if (!indicator) return tl::unexpected(std::string("tray icon cannot be created"));
  app_indicator_set_title(indicator, "KAVELO");
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  l.shell->attach_tray(indicator);
  auto menu = l.shell->set_tray_menu(identity::main_tray, background::tray_menu());
  if (!menu) return tl::unexpected(menu.error());
  return {};
}

void handle_links(Launcher& l, const std::vector<std::string>& urls) {
  for (const auto& url : urls) background::open_link(*l.shell, url);
}

// Runs once, after window "main" exists and before the interface's first call.
tl::expected<void, std::string> setup(Launcher& l) {
  auto tray = create_tray(l);
  if (!tray) return tray;
  // Links of later launches arrive through the command line of the primary instance (see
  // on_later_launch); those of this launch are handled now, in order.
  handle_links(l, l.args);
  for (const auto& arg : l.args) {
    if (arg == "--hidden") {
      (void)l.shell->hide_window();
      break;
    }
  }
  return {};
}

// The page's own sizes; the menu bar shown inside the window comes on top of them.
constexpr int page_width = 1240;
constexpr int page_height = 800;
constexpr int min_page_width = 980;
constexpr int min_page_height = 640;

// Height of the menu bar GTK puts inside the window (none when the desktop shows the menus
// itself). Known once the window is realized.
int menu_bar_height(GtkWidget* window) {
  int height = 0;
  gtk_container_forall(
      GTK_CONTAINER(window),
      [](GtkWidget* child, gpointer data) {
        if (!GTK_IS_MENU_BAR(child) || !gtk_widget_get_visible(child)) return;
        int minimum = 0;
        gtk_widget_get_preferred_height(child, &minimum, static_cast<int*>(data));
      },
      &height);
  return height;
}

void build_window(Launcher& l) {
  GtkWidget* window = gtk_application_window_new(l.app);
  gtk_window_set_title(GTK_WINDOW(window), "KAVELO");
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);

  WebKitWebView* view =
      create_main_view(l.web_context, *l.shell, l.core->dispatcher, l.core->system, l.automation);
  // The minimum is the page's; the window's follows from it with the menu bar added.
  gtk_widget_set_size_request(GTK_WIDGET(view), min_page_width, min_page_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_realize(window);
  gtk_window_set_default_size(GTK_WINDOW(window), page_width,
                              page_height + menu_bar_height(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     auto& shell = *static_cast<GtkShell*>(data);
                     return background::on_close_requested(shell) ? FALSE : TRUE;
                   }),
                   l.shell.get());
  l.shell->attach_window(GTK_WINDOW(window), view);
  gtk_widget_show_all(window);
}

// A later launch of the launcher: links go to the deep-link handler, anything else is the
// reopen event.
void on_later_launch(Launcher& l, const std::vector<std::string>& args) {
  bool has_link = false;
  for (const auto& arg : args) has_link = has_link || background::has_link_scheme(arg);
  if (has_link) {
    handle_links(l, args);
  } else {
    background::show_main(*l.shell);
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& l = *static_cast<Launcher*>(data);
  if (!l.window_built) {
    l.window_built = true;
    build_window(l);
    auto done = setup(l);
    if (!done) stop("Failed to setup app: " + done.error());
    return 0;
  }
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  g_strfreev(argv);
  on_later_launch(l, args);
  return 0;
}

void on_startup(GApplication*, gpointer data) {
  auto& l = *static_cast<Launcher*>(data);
  auto icon = load_icon();
  if (!icon) stop(icon.error());
  gtk_window_set_default_icon(*icon);
  g_object_unref(*icon);

  install_menu_actions(*l.shell);
  auto menu = l.shell->set_app_menu(background::app_menu());
  if (!menu) stop("error while running KAVELO: " + menu.error());

  l.web_context = webkit_web_context_new();
  register_ui_scheme(l.web_context);
  if (l.automation) {
    // Only a launcher started for a WebDriver (which passes this argument) can be driven.
    webkit_web_context_set_automation_allowed(l.web_context, TRUE);
    g_signal_connect(
        l.web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                             return static_cast<GtkShell*>(data)->view();
                           }),
                           data);
        }),
        l.shell.get());
  }
}

}  // namespace

int run(int argc, char** argv) {
  auto l = std::make_unique<Launcher>();
  for (int i = 1; i < argc; ++i) l->args.emplace_back(argv[i]);
  std::error_code ec;
  l->executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) l->executable = argv[0];
  for (const auto& arg : l->args) l->automation = l->automation || arg == "--automation";

  // Platform services: self-update (its key is built in), notifications, deep links (the
  // desktop entry declares the scheme; links arrive as arguments), launch at login.
  l->notifier = std::make_unique<platform::linux_desktop::LibnotifyNotifier>();

  l->app = gtk_application_new(std::string(identity::bundle_id).c_str(),
                               G_APPLICATION_HANDLES_COMMAND_LINE);
  l->shell = std::make_unique<GtkShell>(l->app, l->executable);
  l->core = std::make_unique<host::Launcher>(*l->shell, *l->notifier, l->executable);

  g_signal_connect(l->app, "startup", G_CALLBACK(on_startup), l.get());
  g_signal_connect(l->app, "command-line", G_CALLBACK(on_command_line), l.get());

  // Becoming the primary launcher starts GTK, which would end the process with a warning of
  // its own when there is no display to open.
  if (!gtk_init_check(nullptr, nullptr)) stop("error while running KAVELO: " + no_display_reason());

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(l->app), nullptr, &error)) {
    std::string text = error ? error->message : "registration failed";
    stop("error while running KAVELO: " + text);
  }
  if (!g_application_get_is_remote(G_APPLICATION(l->app)) &&
      g_application_get_dbus_connection(G_APPLICATION(l->app)) == nullptr) {
    // Without a session bus GLib cannot tell that another launcher runs.
    auto role = l->local_instance.claim(l->args);
    if (!role) stop("error while running KAVELO: " + role.error());
    if (*role == LocalInstance::Role::forwarded) std::_Exit(0);
    l->local_instance.listen([launcher = l.get()](std::vector<std::string> args) {
      if (launcher->window_built) on_later_launch(*launcher, args);
    });
  }

  int status = g_application_run(G_APPLICATION(l->app), argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // Work still running on the pools (a download, a sign-in) is not waited for.
  std::_Exit(l->shell->exit_code() != 0 ? l->shell->exit_code() : status);
}

}  // namespace kavelo::shell
