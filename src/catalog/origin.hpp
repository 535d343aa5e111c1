#pragma once

#include <optional>
#include <string>

namespace kavelo::catalog {

// The catalog origin: $KAVELO_CATALOG when it is set and valid UTF-8 (even when empty), else
// the built-in default; every "/" at the end removed. Read at every call. nullopt when empty.
std::optional<std::string> base_url();

// Static mode (the catalog comes from the origin) whenever there is an origin; server mode
// otherwise.
bool static_mode();

}  // namespace kavelo::catalog
