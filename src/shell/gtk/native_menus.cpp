/*
 * Turns the platform's menu descriptions into GTK objects and routes their clicks back.
 * Application menu items point at two actions that install_menu_actions registers: "app.menu"
 * carries the item id to the background code, and "app.system" carries a command name that is run
 * here. The menu bar is a GMenu with one section per run of items between separators. Tray menus
 * are plain GtkMenu widgets whose items keep their id as object data and call the background tray
 * handler directly.
 */
#include "shell/gtk/native_menus.hpp"

#include <webkit2/webkit2.h>

#include <string_view>

#include "background/window.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace kavelo::shell {
namespace {

using platform::SystemAction;

struct SystemCommand {
  SystemAction action;
  const char* name;
  const char* accel;  // the desktop's usual shortcut, or null
};

// Edit commands keep the web view's own shortcuts; the others get the usual ones here.
constexpr SystemCommand system_commands[] = {
    {SystemAction::hide_app, "hide", "<Primary>h"},
    {SystemAction::hide_others, "hide-others", nullptr},
    {SystemAction::show_all, "show-all", nullptr},
    {SystemAction::quit, "quit", "<Primary>q"},
    {SystemAction::undo, "undo", nullptr},
    {SystemAction::redo, "redo", nullptr},
    {SystemAction::cut, "cut", nullptr},
    {SystemAction::copy, "copy", nullptr},
    {SystemAction::paste, "paste", nullptr},
    {SystemAction::select_all, "select-all", nullptr},
    {SystemAction::minimise, "minimise", "<Primary>m"},
    {SystemAction::fullscreen, "fullscreen", "F11"},
    {SystemAction::close_window, "close-window", "<Primary>w"},
};

// Searches the table in order and returns null for an action it lacks, which build_app_menu
// reports as an error.
const SystemCommand* command_for(SystemAction action) {
  for (const auto& c : system_commands) {
    if (c.action == action) return &c;
  }
  return nullptr;
}

// "CmdOrCtrl+," and the like, in GTK's accelerator syntax; empty when it has no meaning here.
std::string gtk_accel(std::string_view shortcut) {
  // Every piece before the last "+" must be a known modifier: "CmdOrCtrl+Shift+," gives
  // "<Primary><Shift>comma", while "Super+K" or an empty shortcut gives empty.
  std::string out;
  while (true) {
    auto plus = shortcut.find('+');
    // A "+" as the last character is taken as the key itself, so "Ctrl++" yields "<Primary>+".
    if (plus == std::string_view::npos || plus + 1 == shortcut.size()) break;
    std::string_view modifier = shortcut.substr(0, plus);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl" || modifier == "Cmd") {
      out += "<Primary>";
    } else if (modifier == "Shift") {
      out += "<Shift>";
    } else if (modifier == "Alt") {
      out += "<Alt>";
    } else {
      return {};
    }
    shortcut.remove_prefix(plus + 1);
  }
  if (shortcut.empty()) return {};
  if (shortcut == ",") return out + "comma";
  if (shortcut == ".") return out + "period";
  return out + std::string(shortcut);
}

void run_system_command(GtkShell& shell, std::string_view name) {
  // The active window may be null, and then minimise, fullscreen and close do nothing.
  GtkWindow* window = gtk_application_get_active_window(shell.app());
  WebKitWebView* view = shell.view();
  // Editing commands act on the web view and are skipped when no view is attached.
  auto edit = [view](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
  };
  if (name == "quit") {
    shell.exit(0);
  } else if (name == "hide" || name == "hide-others") {
    // One window: hiding the application and hiding the others both leave only this one
    // question, so both hide it; the desktop has no notion of other applications to hide.
    if (name == "hide") (void)shell.hide_window();
  } else if (name == "show-all") {
    background::show_main(shell);
  } else if (name == "undo") {
    edit(WEBKIT_EDITING_COMMAND_UNDO);
  } else if (name == "redo") {
    edit(WEBKIT_EDITING_COMMAND_REDO);
  } else if (name == "cut") {
    edit(WEBKIT_EDITING_COMMAND_CUT);
  } else if (name == "copy") {
    edit(WEBKIT_EDITING_COMMAND_COPY);
  } else if (name == "paste") {
    edit(WEBKIT_EDITING_COMMAND_PASTE);
  } else if (name == "select-all") {
    edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (window && name == "minimise") {
    gtk_window_iconify(window);
  } else if (window && name == "fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // The state is read from GDK so the command toggles; a window with no GDK window yet is made
    // fullscreen.
    bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  } else if (window && name == "close-window") {
    // Goes through the close handler like the window's own close button.
    gtk_window_close(window);
  }
}

void add_action(GtkShell& shell, const char* name, void (*handler)(GtkShell&, const char*)) {
  // Each action takes a string parameter: the menu id, or the system command name set by the
  // clicked item.
  GSimpleAction* action = g_simple_action_new(name, G_VARIANT_TYPE_STRING);
  struct Binding {
    GtkShell* shell;
    void (*handler)(GtkShell&, const char*);
  };
  // The Binding lives on the heap for the handler and is deleted by the destroy notify when the
  // signal is disconnected.
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* b = static_cast<Binding*>(data);
        b->handler(*b->shell, g_variant_get_string(parameter, nullptr));
      }),
      new Binding{&shell, handler},
      [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(shell.app()), G_ACTION(action));
  // The action map holds its own reference, so this one is released.
  g_object_unref(action);
}

}  // namespace

void install_menu_actions(GtkShell& shell) {
  add_action(shell, "menu",
             [](GtkShell& s, const char* id) { background::on_app_menu_item(s, id); });
  add_action(shell, "system", [](GtkShell& s, const char* name) { run_system_command(s, name); });
  for (const auto& c : system_commands) {
    if (!c.accel) continue;
    // Accelerators attach to a detailed name, the action plus its target, so "<Primary>q" fires
    // app.system with "quit".
    std::string detailed = std::string("app.system::") + c.name;
    const char* accels[] = {c.accel, nullptr};
    gtk_application_set_accels_for_action(shell.app(), detailed.c_str(), accels);
  }
}

tl::expected<GMenu*, std::string> build_app_menu(GtkApplication* app,
                                                 const platform::AppMenu& menu) {
  GMenu* bar = g_menu_new();
  for (const auto& submenu : menu) {
    GMenu* sub = g_menu_new();
    GMenu* section = g_menu_new();
    // Appends the section only if it has items, so leading, trailing or repeated separators leave
    // no empty sections, then starts a fresh one.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
      }
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const auto& entry : submenu.entries) {
      using Kind = platform::MenuEntry::Kind;
      if (entry.kind == Kind::separator) {
        close_section();
        continue;
      }
      GMenuItem* item = g_menu_item_new(entry.text.c_str(), nullptr);
      if (entry.kind == Kind::item) {
        // The error path releases everything built so far before returning.
        if (entry.id.empty()) {
          g_object_unref(item);
          g_object_unref(section);
          g_object_unref(sub);
          g_object_unref(bar);
          return tl::unexpected("menu item \"" + entry.text + "\" has no id");
        }
        g_menu_item_set_action_and_target_value(item, "app.menu",
                                                g_variant_new_string(entry.id.c_str()));
        std::string accel = gtk_accel(entry.shortcut);
        if (!accel.empty()) {
          g_menu_item_set_attribute(item, "accel", "s", accel.c_str());
          std::string detailed = "app.menu::" + entry.id;
          const char* accels[] = {accel.c_str(), nullptr};
          // The shortcut is both shown on the item and registered with the application, so it
          // works without opening the menu.
          gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
        }
      } else {
        const SystemCommand* command = command_for(entry.action);
        if (!command) {
          g_object_unref(item);
          g_object_unref(section);
          g_object_unref(sub);
          g_object_unref(bar);
          return tl::unexpected("menu item \"" + entry.text + "\" has no command");
        }
        g_menu_item_set_action_and_target_value(item, "app.system",
                                                g_variant_new_string(command->name));
        if (command->accel) g_menu_item_set_attribute(item, "accel", "s", command->accel);
      }
      g_menu_append_item(section, item);
      g_object_unref(item);
    }
    // The last run of items is closed like the others, and the fresh empty section that leaves is
    // then released.
    close_section();
    g_object_unref(section);
    g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
  }
  // The caller owns the returned bar and must unref it.
  return bar;
}

tl::expected<GtkMenu*, std::string> build_tray_menu(GtkShell& shell,
                                                    const platform::TrayMenu& menu) {
  GtkWidget* widget = gtk_menu_new();
  for (const auto& entry : menu) {
    if (entry.kind == platform::MenuEntry::Kind::separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), gtk_separator_menu_item_new());
      continue;
    }
    if (entry.id.empty()) {
      // The new menu is still floating, so sinking and then unreffing destroys it with the items
      // already appended.
      g_object_ref_sink(widget);
      g_object_unref(widget);
      return tl::unexpected("tray item \"" + entry.text + "\" has no id");
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // The id copy lives as long as the item and is freed with g_free; the handler reads it back
    // because it captures nothing.
    g_object_set_data_full(G_OBJECT(item), "kavelo-id", g_strdup(entry.id.c_str()), g_free);
    // The shell pointer is stored unowned, so the shell must outlive this menu.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kavelo-id"));
                       background::on_tray_item(*static_cast<GtkShell*>(data), id);
                     }),
                     &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
  }
  // All items are shown here, since a GtkMenu displays only visible children.
  gtk_widget_show_all(widget);
  return GTK_MENU(widget);
}

}  // namespace kavelo::shell
