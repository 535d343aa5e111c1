#include "cli/exit_status.hpp"

#include "cli/json_read.hpp"

namespace kavelo::cli {

std::string error_text(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return error.dump();
}

ExitStatus status_of(const Json& error) {
  const std::string text = error_text(error);
  // The installer's two answers while an install of the product (or any, for the cache) runs.
  if (text == "This product is already being installed." || text == "An installation is running.") {
    return busy;
  }
  if (text == "cancelled") return cancelled;
  if (text_of(error, "code") == "offline") return offline;
  return failure;
}

}  // namespace kavelo::cli
