/*
 * Chooses releases of a catalog product. for_this_computer matches "os" and "arch" against this
 * build's identity, and channel_accepted widens the stable channel by the setting. best_release
 * keeps the highest fitting version, and release_named keeps the last exact match. Members are
 * read only through string comparisons, so a missing or non-string member simply fails to match.
 */
#include "catalog/release.hpp"

#include "common/identity.hpp"
#include "release/version.hpp"

namespace kavelo::catalog {
namespace {

bool string_member_is(json::Node object, const char* name, std::string_view expected) {
  return object.member(name).string() == expected;
}

bool channel_accepted(json::Node release, std::string_view setting) {
  // Stable releases pass whatever the setting says, even an unknown setting.
  if (string_member_is(release, "channel", "stable")) return true;
  if (setting == "beta") return string_member_is(release, "channel", "beta");
  if (setting == "dev") {
    return string_member_is(release, "channel", "beta") ||
           string_member_is(release, "channel", "dev");
  }
  return false;
}

bool fits(json::Node release, std::string_view channel) {
  return for_this_computer(release) && channel_accepted(release, channel);
}

std::string_view version_of(json::Node release) {
  // A release without a version string is ranked as "0", so it is picked only if no earlier
  // fitting release ranks higher.
  return release.member("version").string().value_or("0");
}

}  // namespace

bool for_this_computer(json::Node release) {
  return release.is_object() && string_member_is(release, "os", identity::os) &&
         (string_member_is(release, "arch", identity::arch) ||
          string_member_is(release, "arch", "universal"));
}

json::Node best_release(json::Node product, std::string_view channel) {
  json::Node best;
  std::string_view best_version;
  for (json::Node release : product.member("releases").items()) {
    if (!fits(release, channel)) continue;
    // Not greater means the candidate wins, so the last of equal versions is chosen.
    const std::string_view version = version_of(release);
    if (!best.present() || installer::compare_versions(best_version, version) <= 0) {
      best = release;
      best_version = version;
    }
  }
  return best;
}

json::Node release_named(json::Node product, std::string_view version) {
  json::Node named;
  for (json::Node release : product.member("releases").items()) {
    // There is no break: each later match overwrites the earlier one, which is how the last listed
    // match is returned.
    if (for_this_computer(release) && string_member_is(release, "version", version)) {
      named = release;
    }
  }
  return named;
}

}  // namespace kavelo::catalog
