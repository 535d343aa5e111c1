/*
 * Holds the fixed table that maps each interface command name to the thread it runs on and its
 * body, and looks names up in it. The dispatcher takes the span from command_table() and calls
 * find_command for every call. Entries whose body is null are treated as absent, so a name can be
 * listed before its command is built.
 */
#include "app/command_table.hpp"

#include <array>

#include "api/commands.hpp"
#include "app/commands.hpp"
#include "background/launcher_update.hpp"
#include "catalog/product_releases.hpp"
#include "catalog/static_catalog.hpp"
#include "google/sign_in.hpp"
#include "installer/commands.hpp"

namespace kavelo::app {
namespace {

using enum RunsOn;

// `session` asks the keychain, which may take seconds to answer (a silent D-Bus), so it runs
// on the pool: no UI-thread command ever waits for the keychain.
constexpr std::array<Command, 34> table = {{
    {"session", pool, commands::session},
    {"register", pool, api::commands::register_account},
    {"login", pool, api::commands::login},
    {"google_config", pool, google::google_config},
    {"google_login", pool, google::google_login},
    {"logout", pool, api::commands::logout},
    {"forgot_password", pool, api::commands::forgot_password},
    {"reset_password", pool, api::commands::reset_password},
    {"api", pool, api::commands::pass_through},
    {"install", pool, installer::install},
    {"cancel_install", ui_thread, installer::cancel_install},
    {"uninstall", pool, installer::uninstall},
    {"launch", ui_thread, installer::launch},
    {"quit_product", pool, installer::quit_product},
    {"detect_installed", ui_thread, installer::detect_installed},
    {"installed", ui_thread, installer::installed},
    {"app_sizes", pool, installer::app_sizes},
    {"verify_product", pool, installer::verify_product},
    {"get_settings", ui_thread, commands::get_settings},
    {"set_settings", ui_thread, commands::set_settings},
    {"diagnostics", pool, commands::diagnostics},
    {"static_catalog", pool, catalog::static_catalog},
    {"launcher_update_check", pool, background::update_check},
    {"launcher_update_install", pool, background::update_install},
    {"open_external", ui_thread, commands::open_external},
    {"notify", ui_thread, commands::notify},
    {"cache_size", ui_thread, installer::cache_size},
    {"clear_cache", ui_thread, installer::clear_cache},
    {"install_version", pool, installer::install_version},
    {"rollback", pool, installer::rollback},
    {"hold_product", ui_thread, installer::hold_product},
    {"kept_sizes", pool, installer::kept_sizes},
    {"free_kept", pool, installer::free_kept},
    {"product_releases", pool, catalog::product_releases},
}};

}  // namespace

// The span views an array of static storage duration, so it stays valid for the whole program.
std::span<const Command> command_table() {
  return table;
}

// Linear scan in table order, where the first entry with a matching name decides. A later
// duplicate of a name is never reached, and a matching entry with a null body yields null instead
// of letting the scan continue.
const Command* find_command(std::span<const Command> table, std::string_view name) {
  // string_view equality compares lengths first, so each candidate of another length costs
  // one integer comparison.
  for (const Command& command : table) {
    // For example "api" matches its entry and returns that entry's address, while "API" differs
    // byte for byte and falls through to null.
    if (command.name == name) return command.body != nullptr ? &command : nullptr;
  }
  return nullptr;
}

}  // namespace kavelo::app
