#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "catalog/cache.hpp"
#include "common/api_error.hpp"
#include "common/json_document.hpp"

namespace kavelo::catalog {

// Each of the two catalog requests ends after this long.
inline constexpr std::chrono::milliseconds fetch_limit = std::chrono::seconds(20);

// A loaded catalog: fetched and accepted just now (online), or the cached one. A catalog of
// thousands of products is kept in the reader's compact form, not as a Json tree.
struct Loaded {
  json::Document catalog;
  bool online = false;
};

// Checks the signature of the text with the release key, then parses the text as one JSON
// value. "Catalog signature is invalid." or the parser's message.
tl::expected<json::Document, std::string> parse(const Cached& cached);

// Fetches "catalog.json" and "catalog.json.sig" from the origin and accepts the fresh catalog
// when it is signed, readable and not older ("generated_at") than the cached one; the accepted
// catalog replaces the cache. Otherwise the cached catalog is returned with online false, and
// without one the reason is an "offline" error. Runs on the worker pool; blocks for at most
// two requests of `limit` each.
tl::expected<Loaded, ApiError> load(std::chrono::milliseconds limit = fetch_limit);

// A catalog link as a full URL: "https://" and "http://" links as they are, anything else
// relative to the catalog origin.
std::string absolute(std::string_view link);

}  // namespace kavelo::catalog
