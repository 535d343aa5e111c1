#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/session.hpp"

namespace kavelo::installer {

// Tells the account server how an install or uninstall ended (POST "/v1/installations"),
// in server mode only; the outcome is ignored. Returns once the request has ended.
void report(api::Session& session, std::string_view product_id,
            const std::optional<std::string>& version, std::string_view channel,
            std::string_view state, std::string_view action,
            const std::optional<std::string>& error);

}  // namespace kavelo::installer
