/*
 * Builds the command layer's fixed failure texts and turns a Reply into the bytes returned to the
 * interface.
 */
#include "command/call.hpp"

namespace kavelo::command {

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message) {
  // For example, key "productId", command "install" and message "expected string" give "invalid
  // args `productId` for command `install`: expected string".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

WireReply serialise(const Reply& reply) {
  // Success and failure values are serialised alike, and ok records which it was. If serialising
  // fails, the reply becomes a failure whose bytes are the serialiser's text as a JSON string,
  // even when the reply was a success.
  auto bytes = json::compact(reply ? *reply : reply.error());
  if (!bytes) return {false, Json(bytes.error()).dump()};
  return {reply.has_value(), std::move(*bytes)};
}

}  // namespace kavelo::command
