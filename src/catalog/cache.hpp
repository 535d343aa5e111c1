#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::catalog {

inline constexpr std::string_view cache_file = "catalog-cache.json";

// The last accepted catalog, as "catalog-cache.json" keeps it.
struct Cached {
  std::string text;       // the exact text of "catalog.json"
  std::string signature;  // its signature, trimmed of white space

  bool operator==(const Cached&) const = default;
};

// The stored form: {"text": ..., "signature": ...}, two-space indentation, no line feed at
// the end.
tl::expected<std::string, std::string> cache_to_text(const Cached& cached);

// Accepts the two members in any order (others ignored) or a two-element array [text,
// signature]. nullopt for any defect, a member named twice included.
std::optional<Cached> cache_from_text(std::string_view text);

// The cache of the data directory, or nullopt when it is missing or damaged.
std::optional<Cached> read_cache();

// Replaces the cache file crash-safely. Concurrent writers take turns, so two loads that end
// together cannot interleave their bytes in the temporary file. The error is the system's text.
tl::expected<void, std::string> write_cache(const Cached& cached);

}  // namespace kavelo::catalog
