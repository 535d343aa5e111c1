#pragma once

#include <string_view>

#include "app/call.hpp"
#include "app/context.hpp"
#include "common/json_document.hpp"

namespace kavelo::catalog {

// The catalog as the interface shows it: each product with its chosen release for this
// computer and `channel`, links made absolute, and "online", "launcher" and "support".
Json prepare(json::Node catalog, bool online, std::string_view channel);

// Command "static_catalog" (pool): loads the catalog and replies with its prepared form.
app::Reply static_catalog(const app::Call& call, app::Context& context);

}  // namespace kavelo::catalog
