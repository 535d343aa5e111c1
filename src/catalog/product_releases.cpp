/*
 * Lists every release of one catalog product built for this computer, for command
 * "product_releases". The command loads the catalog only in static mode and finds the product by
 * "id". releases_for_this_computer then removes duplicate version texts, orders the releases
 * newest first and prepares each one.
 */
#include "catalog/product_releases.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/origin.hpp"
#include "catalog/release.hpp"
#include "catalog/static_catalog.hpp"
#include "command/args.hpp"
#include "release/version.hpp"

namespace kavelo::catalog {

Json releases_for_this_computer(json::Node product) {
  std::vector<json::Node> fitting;
  for (json::Node release : product.member("releases").items()) {
    const auto version = release.member("version").string();
    // Releases without a string version are dropped, which is what makes the dereferences in the
    // sort below valid.
    if (!version || !for_this_computer(release)) continue;
    // A later listing of the same version replaces the earlier one in its place.
    auto same = std::find_if(fitting.begin(), fitting.end(), [&](json::Node kept) {
      return kept.member("version").string() == version;
    });
    if (same != fitting.end()) fitting.erase(same);
    fitting.push_back(release);
  }
  // The stable sort keeps catalog order among distinct version texts that compare_versions ranks
  // as equal.
  std::stable_sort(fitting.begin(), fitting.end(), [](json::Node a, json::Node b) {
    return installer::compare_versions(*a.member("version").string(),
                                       *b.member("version").string()) > 0;
  });
  Json out = Json::array();
  for (json::Node release : fitting) out.push_back(prepared_release(release));
  return out;
}

command::Reply product_releases(const command::Call& call, command::Context&) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  if (!static_mode()) {
    return command::fail_local(no_version_choice);
  }
  auto loaded = load();
  if (!loaded) return command::fail(loaded.error());
  for (json::Node product : loaded->catalog.root().member("products").items()) {
    // The first product with a matching id wins; later products with the same id are never looked
    // at.
    if (product.member("id").string() == *product_id) return releases_for_this_computer(product);
  }
  return command::fail_local("Unknown product.");
}

}  // namespace kavelo::catalog
