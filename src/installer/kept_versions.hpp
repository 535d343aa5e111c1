#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release/manifest.hpp"
#include "state/records.hpp"

// The previous version of each product, kept beside the install folder so that going back is
// a rename. Layout, inside the install folder (same volume, hidden, never indexed):
//   .kavelo-kept.noindex/<product id>/v-XXXXXX/<bundles>   one folder per kept version
//   .kavelo-kept.noindex/<product id>/.placing             an install's swap under way
//   .kavelo-kept.noindex/<product id>/going-back.json      going back under way
namespace kavelo::installer {

std::filesystem::path kept_root(const std::filesystem::path& install_dir);
std::filesystem::path kept_product_dir(const std::filesystem::path& install_dir,
                                       const std::string& product_id);
std::filesystem::path going_back_journal(const std::filesystem::path& install_dir,
                                         const std::string& product_id);

// Keeping is on unless the setting turns it off.
bool keeps_previous(const Settings& settings);

// The folder of the record's kept version, only when the record names a folder of the
// launcher's own layout with safe bundle names, so that a tampered record can neither point
// going back nor freeing at anything else.
std::optional<std::filesystem::path> kept_folder(const std::string& product_id,
                                                 const Installed& record);

// Whether an install or a going back of this product was cut off: the bundles in place may
// then not be the version the record names.
bool placement_interrupted(const std::string& product_id, const Installed& record);

// What one placement does with the bundles it replaces.
struct KeepPlan {
  std::string product_id;
  std::filesystem::path install_dir;
  std::optional<Installed> previous;
  bool keep = false;         // the replaced bundles become the kept version
  bool interrupted = false;  // an earlier run was cut off: nothing kept is trusted
};

// Decided before the swap: keep when the setting is on, the product had a record in this
// install folder, its version differs from the new one and no earlier placement was cut off.
// Marks the placement as under way while it keeps.
KeepPlan plan_keeping(const std::string& product_id, const std::optional<Installed>& previous,
                      const Settings& settings, const Manifest& manifest);

// Called after every swap succeeded, with the targets whose previous bundle waits under its
// backup name: moves those of the previous version, and its bundles the new version no
// longer has, into a new kept folder. Backups it leaves are the caller's to remove.
std::optional<Kept> keep_replaced(const KeepPlan& plan,
                                  const std::vector<std::filesystem::path>& replaced,
                                  const std::vector<std::string>& new_apps);

// The kept member of the new record: what was just kept; else the earlier one when the same
// version was put in again (a repair keeps the way back) and nothing was cut off; else none.
std::optional<Kept> kept_after(const KeepPlan& plan, const std::optional<Kept>& newly_kept,
                               const Manifest& manifest);

// Removes the product's kept folders in this install folder that `record` does not name.
void sweep_kept(const std::string& product_id, const std::filesystem::path& install_dir,
                const std::optional<Installed>& record);

// Once the registry holds `record` (or still holds the previous one after a failed swap):
// sweeps, and removes the under-way marks.
void finish_keeping(const std::string& product_id, const std::filesystem::path& install_dir,
                    const std::optional<Installed>& record);

// Removes everything kept for the product in this install folder (uninstall, freeing).
void discard_kept(const std::string& product_id, const std::filesystem::path& install_dir);

}  // namespace kavelo::installer
