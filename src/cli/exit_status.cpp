/*
 * Maps a command's failure reply to the text shown for it and to the program's exit status. The
 * text is matched against the installer's busy texts and the network layer's cancel text, and an
 * error object's "code" picks offline.
 */
#include "cli/exit_status.hpp"

#include "cli/json_read.hpp"
#include "installer/busy.hpp"
#include "net/http.hpp"

namespace kavelo::cli {

std::string error_text(const Json& error) {
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  // Neither a string nor an object with a text message: the whole reply is shown as compact JSON.
  return json::compact_replacing(error);
}

ExitStatus status_of(const Json& error) {
  const std::string text = error_text(error);
  if (text == installer::product_busy_text || text == installer::installation_running_text) {
    return busy;
  }
  if (text == net::cancelled_text) return cancelled;
  if (text_of(error, "code") == "offline") return offline;
  return failure;
}

}  // namespace kavelo::cli
