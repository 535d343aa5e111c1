#pragma once

#include <functional>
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
std::optional<Cached> cache_from_text(const std::string& text);

// The cache of the data directory, or nullopt when it is missing or damaged.
std::optional<Cached> read_cache();

// Replaces the cache file crash-safely, unless `keep_current` (given the record in place, when
// there is one) says it must stay. The check and the write happen under one lock, so two loads
// that end together neither interleave their bytes nor let an older catalog replace a newer one.
// Returns whether it wrote; the error is the system's text.
tl::expected<bool, std::string> replace_cache(
    const Cached& fresh, const std::function<bool(const Cached& current)>& keep_current);

}  // namespace kavelo::catalog
