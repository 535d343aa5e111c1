// A catalog that passed its signature check, prepared for the interface, and the release
// chosen for each product. First line: the channel setting; the rest: the catalog text.
#include <compare>
#include <string>
#include <vector>

#include "catalog/release.hpp"
#include "catalog/static_catalog.hpp"
#include "common/identity.hpp"
#include "common/json.hpp"
#include "common/json_document.hpp"
#include "fuzz_support.hpp"
#include "release/version.hpp"

using namespace kavelo;

namespace {

// A missing or non-string member gives no value, so it never equals expected.
bool has_text_member(json::Node object, const char* name, std::string_view expected) {
  return object.member(name).string() == expected;
}

// A release without a string version compares as "0".
std::string_view version_text(json::Node release) {
  return release.member("version").string().value_or("0");
}

// The version order must be an order, or "the highest version" means nothing.
void check_version_order(json::Node releases) {
  std::vector<std::string_view> versions;
  for (json::Node release : releases.items()) {
    if (release.is_object()) versions.push_back(version_text(release));
    if (versions.size() == 6) break;  // the checks below are cubic
  }
  for (auto a : versions) {
    fuzz::require(installer::compare_versions(a, a) == 0, "a version equals itself");
    for (auto b : versions) {
      const auto ab = installer::compare_versions(a, b);
      // Swapping the operands must reverse the result. Through 0 <=>, a less result for b against
      // a must come back as greater for a against b.
      fuzz::require(ab == (0 <=> installer::compare_versions(b, a)), "versions compare both ways");
      for (auto c : versions) {
        // Transitivity is tested only where a ≤ b ≤ c; six versions give 216 triples.
        if (ab <= 0 && installer::compare_versions(b, c) <= 0) {
          fuzz::require(installer::compare_versions(a, c) <= 0, "version order is transitive");
        }
      }
    }
  }
}

void check_choice(json::Node product, std::string_view channel) {
  const json::Node best = catalog::best_release(product, channel);
  // When no release is chosen, the product's version order is not checked either.
  if (!best.present()) return;
  fuzz::require(best.is_object(), "the chosen release is an object");
  fuzz::require(has_text_member(best, "os", identity::os), "the chosen release is for this system");
  fuzz::require(
      has_text_member(best, "arch", identity::arch) || has_text_member(best, "arch", "universal"),
      "the chosen release is for this processor");
  check_version_order(product.member("releases"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first line becomes the channel and the rest the catalog text.
  const auto input = fuzz::pieces(fuzz::as_text(data, size), 2);
  const auto catalog = json::Document::parse(std::string(input[1]));
  if (!catalog) return 0;
  // The input's length parity picks the boolean given to prepare, so both values are reached
  // without spending a byte on it.
  const Json prepared = catalog::prepare(catalog->root(), size % 2 == 0, input[0]);
  // The prepared value is what gets sent, so it must survive compact serialisation.
  fuzz::require(json::compact(prepared).has_value(), "the prepared catalog can be sent");
  // Choices are checked on the parsed catalog rather than the prepared one, once for each listed
  // product.
  for (json::Node product : catalog->root().member("products").items()) {
    check_choice(product, input[0]);
  }
  return 0;
}
