/*
 * Tries to update an installed product from a patch instead of the full package. The result is a
 * DeltaFailure whose `final` flag tells the caller to stop or to fall back to the full package.
 * The checks run in order: a registry record, a patch from the installed version, an unchanged
 * install folder, a kept file list, an allowed URL and intact bundles. Any miss returns a
 * non-final failure through fall_back. After that the patch is downloaded through the package
 * cache, build_from_patch builds the new bundles in staging from the installed files and both
 * lists, and place_with places them.
 */
#include "installer/delta_update.hpp"

#include <algorithm>
#include <map>

#include "installer/download.hpp"
#include "installer/file_lists.hpp"
#include "installer/macos/install.hpp"
#include "installer/patch_apply.hpp"
#include "installer/placement.hpp"
#include "installer/progress.hpp"
#include "installer/rollback.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// Wraps a reason as a local error with `final` false, so the caller goes on to the full package.
tl::unexpected<DeltaFailure> fall_back(std::string why) {
  return tl::unexpected(DeltaFailure{ApiError::local(std::move(why)), false});
}

// For example, 1 missing, 2 changed and 0 extra gives "... (1 missing, 2 changed, 0 extra)".
std::string damage_text(const FileDamage& damage) {
  return "the installed files differ from their list (" + std::to_string(damage.missing.size()) +
         " missing, " + std::to_string(damage.changed.size()) + " changed, " +
         std::to_string(damage.extra.size()) + " extra)";
}

}  // namespace

tl::expected<void, DeltaFailure> update_by_patch(command::Context& context,
                                                 const Manifest& manifest,
                                                 const std::string& package_url,
                                                 const FileList& new_list, const Settings& settings,
                                                 const CancelFlag& cancel) {
  const auto record = state::installed_record(manifest.product_id);
  if (!record) return fall_back("the product is not installed");
  const Installed& installed = *record;
  // Takes the first patch whose `from` equals the installed version; if the manifest lists two,
  // the earlier one wins.
  const auto patch = std::find_if(manifest.patches.begin(), manifest.patches.end(),
                                  [&](const Patch& p) { return p.from == installed.version; });
  if (patch == manifest.patches.end()) return fall_back("no patch from " + installed.version);
  // The patch is built from the recorded folder but placed into the settings' folder, so the two
  // must agree. They are compared as paths, element by element, without touching the disk.
  if (fs::path(installed.install_dir) != fs::path(settings.install_dir)) {
    return fall_back("the install folder has changed");
  }
  const auto old_list = kept_file_list(manifest.product_id, installed.version);
  if (!old_list) return fall_back("no file list for " + installed.version);
  const std::string url = release_link(patch->url, package_url);
  if (!download_url_allowed(url)) return fall_back("insecure patch url");

  // The bundles must be the version the record names: an interrupted going back first.
  (void)finish_going_back(context, manifest.product_id);
  std::map<std::string, fs::path> base;
  for (const std::string& app : installed.apps) base[app] = fs::path(installed.install_dir) / app;
  // Maps each app name to its installed bundle. A comparison that itself fails also falls back
  // rather than ending the install.
  auto damage = compare_bundles(*old_list, base);
  if (!damage) return fall_back(damage.error());
  if (!damage->intact()) return fall_back(damage_text(*damage));

  auto& shell = context.platform.shell;
  const Package as_package{"patch", patch->sha256, patch->size};
  auto patch_file = download(shell, {manifest.product_id, url, as_package, cancel});
  if (!patch_file) {
    // Cancellation is recognised only by the exact error text "cancelled". It is made final so the
    // full package is not tried after the user cancelled.
    const bool cancelled = patch_file.error() == "cancelled";
    return tl::unexpected(DeltaFailure{ApiError::local(patch_file.error()), cancelled});
  }

  emit(shell, manifest.product_id, "installing", 0, 0, "");
  auto placed = place_with(context, manifest, settings, [&](const macos::KeepBackups& keep) {
    return macos::place_staged(
        manifest.install.apps, settings.install_dir,
        [&](const std::map<std::string, fs::path>& staging) {
          // The cancel callback returns false when `cancel` holds nothing.
          return build_from_patch({*patch_file, installed.install_dir, &*old_list, &new_list,
                                   staging, [&cancel] { return cancel && cancel->load(); }});
        },
        keep);
  });
  // A patch that did not apply would fail the same way again.
  std::error_code ec;
  fs::remove(*patch_file, ec);
  if (!placed) {
    // Only these two cases end the install; any other placement error falls back to the full
    // package.
    const bool final = placed.error().code == "running" || placed.error().message == "cancelled";
    return tl::unexpected(DeltaFailure{placed.error(), final});
  }
  return {};
}

}  // namespace kavelo::installer
