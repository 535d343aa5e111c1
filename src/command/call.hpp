#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/api_error.hpp"
#include "common/json.hpp"

namespace kavelo::command {

// One interface call as the dispatcher receives it.
struct Call {
  std::string name;
  Json args;  // an object of named arguments
};

// A success value, or a failure in the form the interface receives: an ApiError object
// from a body, or a plain text from the command layer.
using Reply = tl::expected<Json, Json>;
using ReplyFn = std::function<void(Reply)>;

inline tl::unexpected<Json> fail(const ApiError& error) {
  return tl::unexpected(error.to_json());
}
inline tl::unexpected<Json> fail_local(std::string message) {
  return fail(ApiError::local(std::move(message)));
}

// The command layer's own texts.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message);

// A reply as the bytes of its JSON value, and whether it is a success. A value that cannot
// be serialised becomes a failure carrying the serialiser's text.
struct WireReply {
  bool ok;
  std::string json;
};
WireReply serialise(const Reply& reply);

}  // namespace kavelo::command
