/*
 * Routes interface calls. handle_call refuses every window but the main one. dispatch then runs
 * UI-thread commands inline and submits pool commands, posting each result back to the main thread
 * through the shell.
 */
#include "app/dispatcher.hpp"

#include "common/identity.hpp"

namespace kavelo::app {

bool Dispatcher::dispatch(command::Call call, command::ReplyFn reply) {
  const Command* entry = find_command(table_, call.name);
  if (entry == nullptr) return false;
  if (entry->runs_on == RunsOn::ui_thread) {
    reply(entry->body(call, context_));
    return true;
  }
  // The task captures this, so the dispatcher and its context must outlive every submitted task.
  context_.pool.submit([body = entry->body, call = std::move(call), reply = std::move(reply),
                        this]() mutable {
    command::Reply result = body(call, context_);
    context_.platform.shell.post([reply = std::move(reply), result = std::move(result)]() mutable {
      reply(std::move(result));
    });
  });
  return true;
}

void handle_call(Dispatcher& dispatcher, std::string_view window_label, command::Call call,
                 command::ReplyFn reply) {
  if (window_label != identity::main_window) {
    reply(tl::unexpected(Json(command::not_allowed_text(call.name))));
    return;
  }
  // The name is kept before call is moved away, because the not-found text needs it.
  std::string name = call.name;
  if (!dispatcher.dispatch(std::move(call), reply)) {
    reply(tl::unexpected(Json(command::not_found_text(name))));
  }
}

}  // namespace kavelo::app
