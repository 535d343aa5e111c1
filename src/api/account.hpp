#pragma once

#include <tl/expected.hpp>

#include "api/session.hpp"
#include "common/api_error.hpp"
#include "common/json.hpp"

namespace kavelo::api {

// Keeps a successful sign-in: the token goes to the keychain, the server's device id and
// the user's profile to "local.json". Replies {"user": ...} for the interface.
tl::expected<Json, ApiError> after_auth(Session& session, const Json& reply);

}  // namespace kavelo::api
