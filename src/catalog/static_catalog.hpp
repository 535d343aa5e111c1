#pragma once

#include <string_view>

#include "command/call.hpp"
#include "command/context.hpp"
#include "common/json_document.hpp"

namespace kavelo::catalog {

// The catalog as the interface shows it: each product with its chosen release for this
// computer and `channel`, links made absolute, and "online", "launcher" and "support".
Json prepare(json::Node catalog, bool online, std::string_view channel);

// A release as the interface reads it: "version", "channel", "size_bytes", "changelog",
// "published_at"; null when there is none.
Json prepared_release(json::Node release);

// Command "static_catalog" (pool): loads the catalog and replies with its prepared form and
// its freshness ("stale", "expires_at").
command::Reply static_catalog(const command::Call& call, command::Context& context);

}  // namespace kavelo::catalog
