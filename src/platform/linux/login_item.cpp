/*
 * Keeps an XDG autostart entry that starts the given program with --hidden: registering writes the
 * whole entry file, unregistering deletes it, and the query reports whether it exists. All three
 * first resolve the same path through entry_path and pass on its error unchanged.
 */
#include "platform/linux/login_item.hpp"

#include <system_error>

#include "common/files.hpp"
#include "platform/linux/dirs.hpp"

namespace kavelo::platform::linux_desktop {
namespace {

// Joins autostart/kavelo.desktop onto the config folder from xdg_dir, and fails only when xdg_dir
// yields nothing.
tl::expected<std::filesystem::path, std::string> entry_path() {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return tl::unexpected(std::string("no home directory"));
  return *config / "autostart" / "kavelo.desktop";
}

// Desktop-entry Exec values quote arguments with double quotes and escape these four.
std::string quote_exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Example: /opt/a$b becomes "/opt/a\$b" with the quotes; other characters, spaces included,
    // pass unchanged inside the quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path program)
    : program_(std::move(program)) {}

tl::expected<bool, std::string> AutostartLoginItem::is_registered() {
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  std::error_code ec;
  bool exists = std::filesystem::exists(*path, ec);
  // A failed check, such as permission denied, is returned as an error rather than as false.
  if (ec) return tl::unexpected(ec.message());
  return exists;
}

tl::expected<void, std::string> AutostartLoginItem::register_item() {
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return tl::unexpected(ec.message());
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=KAVELO\n"
      "Exec=" +
      quote_exec_argument(program_.string()) +
      " --hidden\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Replaced whole through a fresh file, so a link planted at the entry's name is replaced
  // itself, never written through.
  return files::replace_file(*path, entry);
}

tl::expected<void, std::string> AutostartLoginItem::unregister_item() {
  auto path = entry_path();
  if (!path) return tl::unexpected(path.error());
  std::error_code ec;
  // Removing a missing file returns false without an error, so unregistering an absent item
  // succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return tl::unexpected(ec.message());
  return {};
}

}  // namespace kavelo::platform::linux_desktop
