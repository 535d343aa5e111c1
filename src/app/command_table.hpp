#pragma once

#include <span>
#include <string_view>

#include "command/call.hpp"
#include "command/context.hpp"

namespace kavelo::app {

enum class RunsOn {
  ui_thread,  // runs inside the dispatcher on the main thread: short local work only
  pool,       // started as a task on the worker pool; replies when the task ends
};

// A command body: extracts its arguments from the call, does its work, returns the reply.
using Body = command::Reply (*)(const command::Call& call, command::Context& context);

struct Command {
  std::string_view name;
  RunsOn runs_on;
  Body body;  // null while the command is not built: it is then answered as not found
};

// Every command of the interface, in one table.
std::span<const Command> command_table();

// The command of exactly that name (byte for byte) whose body exists, or null.
const Command* find_command(std::span<const Command> table, std::string_view name);

}  // namespace kavelo::app
