#include "catalog/static_catalog.hpp"

#include <future>
#include <memory>
#include <mutex>

#include "catalog/catalog.hpp"
#include "catalog/release.hpp"
#include "state/files.hpp"

namespace kavelo::catalog {
namespace {

const Json& member_or_null(const Json& object, const char* name) {
  static const Json null_value = nullptr;
  if (!object.is_object()) return null_value;
  auto it = object.find(name);
  return it == object.end() ? null_value : *it;
}

Json prepared_release(const Json* release) {
  if (release == nullptr) return nullptr;
  Json out = Json::object();
  for (const char* name : {"version", "channel", "size_bytes", "changelog", "published_at"}) {
    out[name] = member_or_null(*release, name);
  }
  return out;
}

Json prepared_product(const Json& product, std::string_view channel) {
  Json out = Json::object();
  for (const char* name : {"id", "name", "tagline", "description", "features", "accent",
                           "platforms", "install", "data"}) {
    out[name] = member_or_null(product, name);
  }
  const Json& icon = member_or_null(product, "icon_url");
  out["icon_url"] = icon.is_string() ? Json(absolute(icon.get_ref<const std::string&>())) : Json();
  out["images"] = Json::array();
  out["variants"] = Json::array();
  const Json& history = member_or_null(product, "history");
  out["history"] = history.is_array() ? history : Json::array();
  out["status"] = "available";
  out["release"] = prepared_release(best_release(product, channel));
  return out;
}

// Loads that overlap share one fetch: each would otherwise hold a copy of the whole catalog
// of its own, and a burst of calls would multiply the memory and the traffic.
std::shared_ptr<const tl::expected<Loaded, ApiError>> shared_load() {
  using Result = std::shared_ptr<const tl::expected<Loaded, ApiError>>;
  static std::mutex mutex;
  static std::shared_future<Result> running;
  static bool in_flight = false;

  std::promise<Result> leader;
  std::shared_future<Result> joined;
  {
    std::lock_guard lock(mutex);
    if (in_flight) {
      joined = running;
    } else {
      running = leader.get_future().share();
      in_flight = true;
    }
  }
  if (joined.valid()) return joined.get();

  auto result = std::make_shared<const tl::expected<Loaded, ApiError>>(load());
  {
    // The next call after this one fetches afresh.
    std::lock_guard lock(mutex);
    in_flight = false;
    running = {};
  }
  leader.set_value(result);
  return result;
}

}  // namespace

Json prepare(const Json& catalog, bool online, std::string_view channel) {
  Json products = Json::array();
  const Json& listed = member_or_null(catalog, "products");
  if (listed.is_array()) {
    products.get_ref<Json::array_t&>().reserve(listed.size());
    for (const Json& product : listed) products.push_back(prepared_product(product, channel));
  }
  Json out = Json::object();
  out["products"] = std::move(products);
  out["online"] = online;
  out["launcher"] = member_or_null(catalog, "launcher");
  out["support"] = member_or_null(catalog, "support");
  return out;
}

command::Reply static_catalog(const command::Call&, command::Context&) {
  const Settings settings = state::read_json<Settings>(state::settings_file);
  const auto loaded = shared_load();
  if (!*loaded) return command::fail(loaded->error());
  return prepare((*loaded)->catalog, (*loaded)->online, settings.channel);
}

}  // namespace kavelo::catalog
