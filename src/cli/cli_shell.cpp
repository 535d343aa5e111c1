/*
 * Hands core events to a replaceable sink; one mutex lets set_sink and emit run on different
 * threads.
 */
#include "cli/cli_shell.hpp"

namespace kavelo::cli {

void CliShell::set_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

platform::Status CliShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(sink_mutex_);
  if (sink_) sink_(event, payload);
  return {};
}

}  // namespace kavelo::cli
