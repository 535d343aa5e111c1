#pragma once

#include <exception>
#include <future>

#include "command/call.hpp"
#include "command/context.hpp"

namespace kavelo::command {

// Runs long file work on the blocking pool and waits for its reply, so that the pool commands
// stay free for quick ones. An exception the work throws becomes a local failure.
template <typename Work>
Reply on_blocking_pool(Context& context, Work work) {
  std::promise<Reply> done;
  auto result = done.get_future();
  context.blocking_pool.submit([&done, &work] {
    try {
      done.set_value(work());
    } catch (const std::exception& e) {
      done.set_value(fail_local(e.what()));
    }
  });
  return result.get();
}

}  // namespace kavelo::command
