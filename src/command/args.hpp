#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/call.hpp"

namespace kavelo::command::args {

// Argument extraction: each fails with the command layer's text for a missing member or
// one of the wrong type, before any body work is done.
tl::expected<std::string, Json> string(const Call& call, std::string_view key);
tl::expected<bool, Json> boolean(const Call& call, std::string_view key);

// The member as it is, for arguments that take any JSON value; nullopt when absent.
std::optional<Json> any(const Call& call, std::string_view key);

// A present member decoded by `decode`, which returns tl::expected<T, std::string>.
template <typename Decode>
auto decoded(const Call& call, std::string_view key, Decode decode)
    -> tl::expected<typename decltype(decode(std::declval<const Json&>()))::value_type, Json> {
  const Json* member = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) member = &*it;
  }
  if (member == nullptr) return tl::unexpected(Json(missing_key_text(call.name, key)));
  auto value = decode(*member);
  if (!value) return tl::unexpected(Json(invalid_args_text(call.name, key, value.error())));
  return std::move(*value);
}

}  // namespace kavelo::command::args
