#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "command/call.hpp"
#include "command/context.hpp"

namespace kavelo::app {

// Runs interface calls: UI-thread commands at once, pool commands as tasks whose replies
// are handed back to the main thread through the shell. Holds no state and takes no lock.
class Dispatcher {
 public:
  explicit Dispatcher(command::Context& context, std::span<const Command> table = command_table())
      : context_(context), table_(table) {}

  // Called on the main thread. Returns false, without calling `reply`, when no command of
  // that name exists; otherwise `reply` is called exactly once, on the main thread.
  bool dispatch(command::Call call, command::ReplyFn reply);

 private:
  command::Context& context_;
  std::span<const Command> table_;
};

// The window shell's command layer in front of the dispatcher: only the main window may
// call commands, and every call is answered, also one to an unknown name.
void handle_call(Dispatcher& dispatcher, std::string_view window_label, command::Call call,
                 command::ReplyFn reply);

}  // namespace kavelo::app
