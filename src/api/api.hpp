#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "api/session.hpp"
#include "common/api_error.hpp"
#include "common/json.hpp"
#include "net/http.hpp"
#include "platform/system.hpp"

namespace kavelo::api {

// The HTTP client configuration every request to the account server shares; catalog and
// installer reach the same client through net/ directly.
using net::client;

inline constexpr std::string_view default_api_url = "http://127.0.0.1:4800";

// $KAVELO_API when set and valid UTF-8, else the default; every "/" at the end removed.
// Read at every call.
std::string api_url();

// One request to the account server: the path below the base URL (it must start with
// "/v1/"), the method as written, the token when one is stored, and the body as JSON.
// Replies the body as JSON (null when empty or not JSON) or an ApiError; a 401 outside the
// sign-in path deletes the stored token.
tl::expected<Json, ApiError> call(Session& session, std::string_view method, std::string_view path,
                                  const std::optional<Json>& body);

// What a sign-in tells the server about this computer, members in ascending name order.
Json device_info(platform::System& system);

// The common ApiError for "no reply".
ApiError offline();

}  // namespace kavelo::api
