#include "catalog/release.hpp"

#include "common/identity.hpp"
#include "release/version.hpp"

namespace kavelo::catalog {
namespace {

bool string_member_is(const Json& object, const char* name, std::string_view expected) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool channel_accepted(const Json& release, std::string_view setting) {
  if (string_member_is(release, "channel", "stable")) return true;
  if (setting == "beta") return string_member_is(release, "channel", "beta");
  if (setting == "dev") {
    return string_member_is(release, "channel", "beta") ||
           string_member_is(release, "channel", "dev");
  }
  return false;
}

bool fits(const Json& release, std::string_view channel) {
  return release.is_object() && string_member_is(release, "os", identity::os) &&
         (string_member_is(release, "arch", identity::arch) ||
          string_member_is(release, "arch", "universal")) &&
         channel_accepted(release, channel);
}

std::string_view version_of(const Json& release) {
  auto it = release.find("version");
  if (it == release.end() || !it->is_string()) return "0";
  return it->get_ref<const std::string&>();
}

}  // namespace

const Json* best_release(const Json& product, std::string_view channel) {
  if (!product.is_object()) return nullptr;
  auto releases = product.find("releases");
  if (releases == product.end() || !releases->is_array()) return nullptr;
  const Json* best = nullptr;
  for (const Json& release : *releases) {
    if (!fits(release, channel)) continue;
    // Not greater means the candidate wins, so the last of equal versions is chosen.
    if (best == nullptr ||
        installer::compare_versions(version_of(*best), version_of(release)) <= 0) {
      best = &release;
    }
  }
  return best;
}

}  // namespace kavelo::catalog
