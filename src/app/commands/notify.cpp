/*
 * Shows a desktop notification for the interface unless the stored settings turn notifications
 * off, and replies null either way.
 */
#include "app/commands.hpp"
#include "command/args.hpp"
#include "common/text.hpp"
#include "state/files.hpp"

namespace kavelo::app::commands {

command::Reply notify(const command::Call& call, command::Context& context) {
  auto title = command::args::string(call, "title");
  if (!title) return tl::unexpected(title.error());
  auto body = command::args::string(call, "body");
  if (!body) return tl::unexpected(body.error());
  // Settings are reread at each call, and the arguments are checked first, so a bad call fails
  // even with notifications off.
  if (!state::read_json<Settings>(state::settings_file).notifications) return Json(nullptr);
  // Display problems (no notification service, refused permission) are not the caller's.
  (void)context.platform.notifier.show(text::first_chars(*title, 120),
                                       text::first_chars(*body, 400));
  return Json(nullptr);
}

}  // namespace kavelo::app::commands
