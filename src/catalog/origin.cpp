/*
 * Resolves the catalog origin from the environment or the built-in default on every call;
 * static_mode only asks whether that origin is non-empty.
 */
#include "catalog/origin.hpp"

#include "common/text.hpp"

namespace kavelo::catalog {

std::optional<std::string> base_url() {
  auto configured = text::env_utf8("KAVELO_CATALOG").value_or(KAVELO_DEFAULT_CATALOG);
  auto origin = text::without_trailing_slashes(configured);
  if (origin.empty()) return std::nullopt;
  return origin;
}

bool static_mode() {
  return base_url().has_value();
}

}  // namespace kavelo::catalog
