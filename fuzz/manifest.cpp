// A release manifest as downloaded: the strict reader and decoder, then the checks made
// before anything is downloaded. Names that pass must stay inside the folder they go into.
#include <filesystem>

#include "common/json.hpp"
#include "fuzz_support.hpp"
#include "release/manifest.hpp"

using namespace kavelo;

namespace {

bool stays_inside(const std::string& name) {
  const std::filesystem::path folder = "/Applications";
  const auto placed = (folder / name).lexically_normal();
  return placed.parent_path() == folder && placed.filename() == name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto value = json::parse(text)) (void)installer::known_from_json(*value);

  const auto manifest = installer::parse_manifest(text);
  if (!manifest) return 0;
  if (!installer::verify_manifest(*manifest, manifest->product_id)) return 0;
  for (const auto& app : manifest->install.apps) {
    fuzz::require(stays_inside(app), "an accepted bundle name stays in the install folder");
  }
  for (const auto& name : manifest->data.app_support) {
    fuzz::require(stays_inside(name), "an accepted data name stays in its folder");
  }
  for (const auto& domain : manifest->data.preferences) {
    fuzz::require(stays_inside(domain + ".plist"), "an accepted domain stays in its folder");
  }
  return 0;
}
