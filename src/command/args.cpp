/*
 * Typed readers of call arguments: string and boolean hand the json decoders to decoded, so a
 * missing or mistyped member fails with the command layer's texts.
 */
#include "command/args.hpp"

namespace kavelo::command::args {

tl::expected<std::string, Json> string(const Call& call, std::string_view key) {
  return decoded(call, key, json::as_string);
}

tl::expected<bool, Json> boolean(const Call& call, std::string_view key) {
  return decoded(call, key, json::as_bool);
}

std::optional<Json> any(const Call& call, std::string_view key) {
  // Unlike string and boolean, a non-object args value or an absent key gives nullopt rather than
  // a failure text.
  if (!call.args.is_object()) return std::nullopt;
  auto it = call.args.find(key);
  if (it == call.args.end()) return std::nullopt;
  return *it;
}

}  // namespace kavelo::command::args
