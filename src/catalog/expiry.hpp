#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/json_document.hpp"

namespace kavelo::catalog {

// How fresh a catalog is by its optional signed "expires_at" (RFC 3339). A catalog that is
// past it is still used, so nobody is stranded offline, but it is marked stale: whoever sits
// between the user and the origin could be replaying it to hide newer releases.
struct Freshness {
  bool stale = false;
  // The expiry as signed; nullopt without one, and when it is not a time at all.
  std::optional<std::string> expires_at;
};

// Absent: never stale. Past (at or after the second it names): stale. Present but not an
// RFC 3339 text: stale with no date, since the maker meant the catalog to expire and a typo
// must not switch that off, while refusing the catalog would strand its users.
Freshness freshness(json::Node catalog, std::int64_t now);

// "stale" and "expires_at" (text or null) added to a reply object.
void add_freshness(Json& reply, const Freshness& fresh);

// The freshness of the cached catalog, the one last accepted; nullopt without a usable cache.
// Reads no network.
std::optional<Freshness> cached_freshness(std::int64_t now);

}  // namespace kavelo::catalog
