/*
 * Records products that are present on disk but absent from the registry, taken from the
 * known-product list passed in the call. Under the registry lock it reads the registry and
 * settings and searches the install folder, /Applications and the home Applications folder. For
 * each product whose install names pass the checks, it reads the launch bundle's version and adds
 * an Installed record. The registry is written once, and only when something was recorded. The
 * reply is the array of recorded ids.
 */
#include <system_error>

#include "command/args.hpp"
#include "common/text.hpp"
#include "installer/commands.hpp"
#include "installer/registry_lock.hpp"
#include "platform/dirs.hpp"
#include "release/manifest.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Applies after trimming; a longer version skips the product.
constexpr std::size_t max_version_bytes = 40;

// A single element that fails known_from_json fails the whole list with that element's error.
tl::expected<std::vector<Known>, std::string> known_list(const Json& value) {
  if (!value.is_array()) return tl::unexpected("expected an array, found " + json::describe(value));
  std::vector<Known> products;
  products.reserve(value.size());
  for (const Json& element : value) {
    auto known = known_from_json(element);
    if (!known) return tl::unexpected(known.error());
    products.push_back(std::move(*known));
  }
  return products;
}

// A filesystem error counts as absent. An empty app list is vacuously true, so the first search
// folder is then chosen.
bool all_bundles_in(const fs::path& folder, const std::vector<std::string>& apps) {
  for (const std::string& app : apps) {
    std::error_code ec;
    if (!fs::is_directory(folder / app, ec)) return false;
  }
  return true;
}

// The first search folder holding every bundle of the product.
std::optional<fs::path> folder_of(const std::vector<fs::path>& folders,
                                  const std::vector<std::string>& apps) {
  for (const fs::path& folder : folders) {
    if (all_bundles_in(folder, apps)) return folder;
  }
  return std::nullopt;
}

}  // namespace

command::Reply detect_installed(const command::Call& call, command::Context& context) {
  auto products = command::args::decoded(call, "products", known_list);
  if (!products) return tl::unexpected(products.error());

  // Held from the read to the write, so no other registry change can be lost in between.
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  const Settings settings = state::read_json<Settings>(state::settings_file);
  // Search order decides which copy is recorded: the settings' folder first, then /Applications,
  // then the home Applications folder when a home is known.
  std::vector<fs::path> folders{settings.install_dir, "/Applications"};
  if (auto home = platform::home_dir()) folders.push_back(*home / "Applications");

  Json recorded = Json::array();
  for (const Known& product : *products) {
    // Existing records are never overwritten; products without an install spec are skipped.
    if (!product.install || registry.contains(product.id)) continue;
    const InstallSpec& spec = *product.install;
    if (!safe_name(spec.launch)) continue;
    bool names_safe = true;
    for (const std::string& app : spec.apps) names_safe = names_safe && safe_name(app);
    if (!names_safe) continue;
    // The data names come from the interface: the same rule as a manifest's, so that a later
    // uninstall with data removal cannot reach the launcher's or the desktop's own files.
    if (product.data && !safe_data(*product.data)) continue;
    auto folder = folder_of(folders, spec.apps);
    if (!folder) continue;
    auto version = context.platform.system.bundle_version(*folder / spec.launch);
    // A missing version or one that is not valid UTF-8 skips the product, as does an empty or
    // overlong version after trimming.
    if (!version || !text::is_valid_utf8(*version)) continue;
    const std::string_view trimmed = text::trim(*version);
    if (trimmed.empty() || trimmed.size() > max_version_bytes) continue;
    registry[product.id] = Installed{std::string(trimmed),
                                     settings.channel,
                                     spec.apps,
                                     spec.launch,
                                     text::lossy_utf8(folder->string()),
                                     product.data.value_or(DataSpec{}),
                                     state::now(),
                                     std::nullopt};
    recorded.push_back(product.id);
  }
  // Nothing is written when no product was recorded, so the reply can be an empty array with the
  // registry untouched.
  if (!recorded.empty()) {
    if (auto written = state::write_json(state::registry_file, registry); !written) {
      return command::fail_local(written.error());
    }
  }
  return recorded;
}

}  // namespace kavelo::installer
