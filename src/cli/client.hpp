#pragma once

#include <string>

#include "app/dispatcher.hpp"
#include "cli/cli_shell.hpp"
#include "command/call.hpp"

namespace kavelo::cli {

// Calls commands from the thread that runs a subcommand: each call goes through the shell's
// command layer on the main loop, exactly as the interface's calls do, and is waited for.
class Client {
 public:
  Client(CliShell& shell, app::Dispatcher& dispatcher) : shell_(shell), dispatcher_(dispatcher) {}

  command::Reply call(std::string name, Json args = Json::object());
  // Posts a call whose reply nobody waits for (a cancel from the interrupt watcher).
  void send(std::string name, Json args);

 private:
  CliShell& shell_;
  app::Dispatcher& dispatcher_;
};

}  // namespace kavelo::cli
