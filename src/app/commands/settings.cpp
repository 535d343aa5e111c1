#include <algorithm>
#include <array>
#include <string_view>

#include "app/commands.hpp"
#include "background/menus.hpp"
#include "command/args.hpp"
#include "state/files.hpp"

namespace kavelo::app::commands {
namespace {

template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Theme, language, channel, check interval, then install directory. The directory is checked
// for form only: it need not exist yet.
bool valid(const Settings& s) {
  static constexpr std::array<std::string_view, 3> themes = {"system", "light", "dark"};
  static constexpr std::array<std::string_view, 2> languages = {"cs", "en"};
  static constexpr std::array<std::string_view, 3> channels = {"stable", "beta", "dev"};
  static constexpr std::array<std::uint32_t, 5> intervals = {1, 3, 6, 12, 24};
  return one_of(s.theme, themes) && one_of(s.language, languages) && one_of(s.channel, channels) &&
         std::find(intervals.begin(), intervals.end(), s.check_interval_hours) != intervals.end() &&
         !s.install_dir.empty() && s.install_dir.front() == '/';
}

tl::expected<Settings, std::string> decode_settings(const Json& value) {
  if (!value.is_object()) {
    return tl::unexpected("invalid type: " + json::describe(value) + ", expected struct Settings");
  }
  // Absent members come from the defaults, not from what is stored: callers send the whole
  // record.
  return state::settings_from_json(value, Settings::defaults());
}

}  // namespace

command::Reply get_settings(const command::Call&, command::Context&) {
  return state::to_json(state::read_json<Settings>(state::settings_file));
}

command::Reply set_settings(const command::Call& call, command::Context& context) {
  auto settings = command::args::decoded(call, "settings", decode_settings);
  if (!settings) return tl::unexpected(settings.error());
  if (!valid(*settings)) return command::fail_local("invalid settings");
  if (auto stored = state::write_json(state::settings_file, *settings); !stored) {
    return command::fail_local(stored.error());
  }
  sync_login_item(context.platform.login_item, settings->launch_at_login);
  background::rebuild_menus(context.platform.shell);
  return state::to_json(*settings);
}

void sync_login_item(platform::LoginItem& login_item, bool wanted) {
  auto registered = login_item.is_registered();
  if (registered && *registered == wanted) return;
  // When the question fails, only a wanted item is worth an attempt.
  if (!registered && !wanted) return;
  if (wanted) {
    (void)login_item.register_item();
  } else {
    (void)login_item.unregister_item();
  }
}

}  // namespace kavelo::app::commands
