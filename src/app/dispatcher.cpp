#include "app/dispatcher.hpp"

#include "common/identity.hpp"

namespace kavelo::app {

bool Dispatcher::dispatch(Call call, ReplyFn reply) {
  const Command* command = find_command(table_, call.name);
  if (command == nullptr) return false;
  if (command->runs_on == RunsOn::ui_thread) {
    reply(command->body(call, context_));
    return true;
  }
  context_.pool.submit([body = command->body, call = std::move(call), reply = std::move(reply),
                        this]() mutable {
    Reply result = body(call, context_);
    context_.platform.shell.post([reply = std::move(reply), result = std::move(result)]() mutable {
      reply(std::move(result));
    });
  });
  return true;
}

void handle_call(Dispatcher& dispatcher, std::string_view window_label, Call call, ReplyFn reply) {
  if (window_label != identity::main_window) {
    reply(tl::unexpected(Json(not_allowed_text(call.name))));
    return;
  }
  std::string name = call.name;
  if (!dispatcher.dispatch(std::move(call), reply)) {
    reply(tl::unexpected(Json(not_found_text(name))));
  }
}

}  // namespace kavelo::app
