/*
 * Serves command "static_catalog". It reads the settings and gets the catalog through shared_load,
 * so overlapping callers share one load. It then prepares each product with its best release for
 * the settings' channel and adds freshness from the catalog's expiry and the current time.
 * prepared_product and prepared_release copy a fixed set of members as they stand.
 */
#include "catalog/static_catalog.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "catalog/catalog.hpp"
#include "catalog/expiry.hpp"
#include "catalog/release.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::catalog {
namespace {

Json prepared_product(json::Node product, std::string_view channel) {
  Json out = Json::object();
  for (const char* name : {"id", "name", "tagline", "description", "features", "accent",
                           "platforms", "install", "data"}) {
    out[name] = product.member(name).to_json();
  }
  const auto icon = product.member("icon_url").string();
  // Icon links are made absolute against the origin; a missing or non-string icon becomes null.
  out["icon_url"] = icon ? Json(absolute(*icon)) : Json();
  out["images"] = Json::array();
  out["variants"] = Json::array();
  const json::Node history = product.member("history");
  // A history that is not an array becomes an empty array, so the interface can always iterate it.
  out["history"] = history.is_array() ? history.to_json() : Json::array();
  out["status"] = "available";
  out["release"] = prepared_release(best_release(product, channel));
  return out;
}

// Loads that overlap share one fetch: each would otherwise hold a copy of the whole catalog
// of its own, and a burst of calls would multiply the memory and the traffic.
std::shared_ptr<const tl::expected<Loaded, ApiError>> shared_load() {
  using Result = std::shared_ptr<const tl::expected<Loaded, ApiError>>;
  static std::mutex mutex;
  static std::shared_future<Result> running;  // valid while a load is in flight

  std::promise<Result> leader;
  std::shared_future<Result> joined;
  {
    std::lock_guard lock(mutex);
    // A valid future means another caller is already loading; this one waits for that result
    // instead of fetching.
    if (running.valid()) {
      joined = running;
    } else {
      // Otherwise this caller leads, and it publishes its future before releasing the lock so that
      // later callers join it.
      running = leader.get_future().share();
    }
  }
  if (joined.valid()) return joined.get();

  auto result = std::make_shared<const tl::expected<Loaded, ApiError>>(load());
  {
    // The next call after this one fetches afresh.
    std::lock_guard lock(mutex);
    running = {};
  }
  // Waiting callers wake here, and all of them receive this same shared result object.
  leader.set_value(result);
  return result;
}

}  // namespace

Json prepared_release(json::Node release) {
  // An absent release, as best_release returns when none fits, becomes JSON null.
  if (!release.present()) return nullptr;
  Json out = Json::object();
  for (const char* name : {"version", "channel", "size_bytes", "changelog", "published_at"}) {
    out[name] = release.member(name).to_json();
  }
  return out;
}

Json prepare(json::Node catalog, bool online, std::string_view channel) {
  Json products = Json::array();
  const auto listed = catalog.member("products").items();
  // Reserving avoids regrowth for catalogs of thousands of products.
  products.get_ref<Json::array_t&>().reserve(listed.size());
  for (json::Node product : listed) products.push_back(prepared_product(product, channel));
  Json out = Json::object();
  out["products"] = std::move(products);
  out["online"] = online;
  out["launcher"] = catalog.member("launcher").to_json();
  out["support"] = catalog.member("support").to_json();
  return out;
}

command::Reply static_catalog(const command::Call&, command::Context&) {
  const Settings settings = state::read_json<Settings>(state::settings_file);
  const auto loaded = shared_load();
  if (!*loaded) return command::fail(loaded->error());
  const json::Node catalog = (*loaded)->catalog.root();
  Json reply = prepare(catalog, (*loaded)->online, settings.channel);
  add_freshness(reply, freshness(catalog, static_cast<std::int64_t>(state::now())));
  return reply;
}

}  // namespace kavelo::catalog
