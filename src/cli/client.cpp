/*
 * Turns a command call made on a subcommand's thread into work posted to the shell's main loop.
 * There it goes through the same dispatch as the interface's calls, under the main window's
 * identity. call waits for the reply; send does not.
 */
#include "cli/client.hpp"

#include <future>
#include <memory>

#include "common/identity.hpp"

namespace kavelo::cli {

command::Reply Client::call(std::string name, Json args) {
  auto promise = std::make_shared<std::promise<command::Reply>>();
  auto reply = promise->get_future();
  shell_.post([this, promise, name = std::move(name), args = std::move(args)]() mutable {
    app::handle_call(dispatcher_, identity::main_window, {std::move(name), std::move(args)},
                     [promise](command::Reply r) { promise->set_value(std::move(r)); });
  });
  // Waits here until the main loop runs the posted work and its reply callback fills the promise,
  // so call is made from a thread other than the loop's.
  return reply.get();
}

void Client::send(std::string name, Json args) {
  shell_.post([this, name = std::move(name), args = std::move(args)]() mutable {
    app::handle_call(dispatcher_, identity::main_window, {std::move(name), std::move(args)},
                     [](command::Reply) {});
  });
}

}  // namespace kavelo::cli
