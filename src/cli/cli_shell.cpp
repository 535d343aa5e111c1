#include "cli/cli_shell.hpp"

#include "common/identity.hpp"

namespace kavelo::cli {

void CliShell::set_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

platform::Status CliShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(sink_mutex_);
  if (sink_) sink_(event, payload);
  return {};
}

bool CliShell::has_tray(std::string_view id) {
  // Commands that keep the tray menu current work as they do beside the window.
  return id == identity::main_tray;
}

platform::Status CliShell::set_tray_menu(std::string_view id, const platform::TrayMenu&) {
  if (!has_tray(id)) return tl::unexpected(std::string("no tray icon ") + std::string(id));
  return {};
}

}  // namespace kavelo::cli
