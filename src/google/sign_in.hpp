#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "api/session.hpp"
#include "command/call.hpp"
#include "command/context.hpp"
#include "platform/system.hpp"

namespace kavelo::google {

// The OAuth client id the server offers, or nullopt when it offers none or cannot be asked.
std::optional<std::string> client_id(api::Session& session);

// The query members of one request the browser sent to the listener: its target read as a
// URL on "http://127.0.0.1", then form-decoded. A target that does not make a URL fails with
// the URL parser's text.
tl::expected<std::map<std::string, std::string>, std::string> redirect_members(
    std::string_view request);

// Hands the URL to the user's browser; the error text starts "Cannot open the browser: ".
tl::expected<void, std::string> open_browser(platform::System& system, std::string_view url);

// Command bodies.
command::Reply google_config(const command::Call& call, command::Context& context);
command::Reply google_login(const command::Call& call, command::Context& context);

}  // namespace kavelo::google
