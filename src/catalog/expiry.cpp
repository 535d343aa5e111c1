/*
 * Reads a catalog's "expires_at" into a Freshness and writes it into replies. cached_freshness
 * rereads the cache and checks its signature again, with no network.
 */
#include "catalog/expiry.hpp"

#include "catalog/cache.hpp"
#include "catalog/catalog.hpp"
#include "common/rfc3339.hpp"

namespace kavelo::catalog {

Freshness freshness(json::Node catalog, std::int64_t now) {
  const json::Node member = catalog.member("expires_at");
  if (!member.present()) return {};
  const auto text = member.string();
  const auto expires = text ? rfc3339::parse(*text) : std::nullopt;
  if (!expires) return {true, std::nullopt};
  // The expiry's own second already counts: with now 100 and expiry 100, stale is true.
  return {now >= *expires, std::string(*text)};
}

void add_freshness(Json& reply, const Freshness& fresh) {
  reply["stale"] = fresh.stale;
  reply["expires_at"] = fresh.expires_at ? Json(*fresh.expires_at) : Json();
}

std::optional<Freshness> cached_freshness(std::int64_t now) {
  auto cached = read_cache();
  if (!cached) return std::nullopt;
  auto catalog = parse(*cached);
  if (!catalog) return std::nullopt;
  return freshness(catalog->root(), now);
}

}  // namespace kavelo::catalog
