/*
 * Implements the kept-version layout. It provides the path helpers and the check that a recorded
 * kept folder is a real, user-owned folder in the expected place. It also provides the placement
 * steps, called in order. plan_keeping runs before the swap and creates the .placing mark.
 * keep_replaced runs after the swap and moves the old bundles into a fresh v- folder. kept_after
 * picks the new record's kept member. finish_keeping runs once the registry is written, removing
 * the marks and sweeping unreferenced folders. sweep_kept and discard_kept also serve freeing and
 * removal.
 */
#include "installer/kept_versions.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/files.hpp"
#include "installer/macos/install.hpp"
#include "release/names.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* placing_mark = ".placing";
constexpr const char* journal_name = "going-back.json";

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// lstat does not follow links, so a link counts as present even when its target is gone.
bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A real folder of ours: not a link, owned by this user. In a shared install folder another
// user could otherwise plant a link that sends kept bundles elsewhere.
bool own_folder(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool make_own_folder(const fs::path& path) {
  // An existing entry is accepted only if own_folder then confirms it, so a planted link or
  // another user's folder is refused. New folders get mode 0700.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return own_folder(path);
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  // Removal errors are ignored; what remains is left for a later sweep.
  fs::remove_all(path, ec);
}

bool same_folder(const std::string& a, const std::string& b) {
  // The comparison is purely lexical: /a/./b and /a/c/../b compare equal, but no link is resolved.
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

}  // namespace

fs::path kept_root(const fs::path& install_dir) {
  return install_dir / ".kavelo-kept.noindex";
}

fs::path kept_product_dir(const fs::path& install_dir, const std::string& product_id) {
  return kept_root(install_dir) / product_id;
}

fs::path going_back_journal(const fs::path& install_dir, const std::string& product_id) {
  return kept_product_dir(install_dir, product_id) / journal_name;
}

bool keeps_previous(const Settings& settings) {
  // An unset setting means true.
  return settings.keep_previous.value_or(true);
}

std::optional<fs::path> kept_folder(const std::string& product_id, const Installed& record) {
  if (!record.kept || !safe_name(product_id)) return std::nullopt;
  const fs::path path = fs::path(record.kept->path);
  const std::string name = path.filename().string();
  // The path must equal the exact expected child. For example, with install_dir /Apps and id x,
  // the path /Apps/.kavelo-kept.noindex/x/v-ab12cd passes, while /tmp/v-ab12cd or a path with ".."
  // fails.
  if (!name.starts_with("v-") || !safe_name(name) ||
      path != kept_product_dir(record.install_dir, product_id) / name) {
    return std::nullopt;
  }
  for (const std::string& app : record.kept->apps) {
    if (!safe_name(app)) return std::nullopt;
  }
  // All three levels are checked, so a link at the root or at the product level cannot redirect a
  // folder that otherwise looks correct.
  if (!own_folder(kept_root(record.install_dir)) ||
      !own_folder(kept_product_dir(record.install_dir, product_id)) || !own_folder(path)) {
    return std::nullopt;
  }
  return path;
}

bool placement_interrupted(const std::string& product_id, const Installed& record) {
  if (!safe_name(product_id)) return false;
  const fs::path product_dir = kept_product_dir(record.install_dir, product_id);
  // Either mark left behind means a swap or a going back stopped before finish_keeping removed its
  // marks.
  return present(product_dir / placing_mark) || present(product_dir / journal_name);
}

KeepPlan plan_keeping(const std::string& product_id, const std::optional<Installed>& previous,
                      const Settings& settings, const Manifest& manifest) {
  // The plan starts with keep and interrupted both false, which is also the result for a first
  // install or an unsafe id.
  KeepPlan plan{product_id, settings.install_dir, previous, false, false};
  if (!previous || !safe_name(product_id)) return plan;
  // A cut-off earlier run, whose leftovers the swap is about to clear, leaves bundles whose
  // version nobody knows: they are not worth keeping under the record's name.
  plan.interrupted = placement_interrupted(product_id, *previous);
  for (const std::string& app : manifest.install.apps) {
    // A leftover backup of any bundle the new manifest installs also counts as an interrupted run.
    plan.interrupted = plan.interrupted || present(macos::backup_path(plan.install_dir / app));
  }
  if (plan.interrupted || !keeps_previous(settings) ||
      !same_folder(previous->install_dir, settings.install_dir) ||
      (previous->version == manifest.version && previous->channel == manifest.channel)) {
    return plan;
  }
  const fs::path product_dir = kept_product_dir(plan.install_dir, product_id);
  // If either folder cannot be made or is not owned by this user, keep stays false and the swap
  // proceeds without keeping.
  if (!make_own_folder(kept_root(plan.install_dir)) || !make_own_folder(product_dir)) return plan;
  // keep follows whether the .placing mark file could be created.
  plan.keep = files::create_new_file(product_dir / placing_mark);
  return plan;
}

std::optional<Kept> keep_replaced(const KeepPlan& plan, const std::vector<fs::path>& replaced,
                                  const std::vector<std::string>& new_apps) {
  if (!plan.keep) return std::nullopt;
  const Installed& previous = *plan.previous;
  std::string folder_template =
      (kept_product_dir(plan.install_dir, plan.product_id) / "v-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so each kept version gets its own new v- folder. If that
  // fails, nothing is kept.
  if (::mkdtemp(folder_template.data()) == nullptr) return std::nullopt;
  const fs::path folder = folder_template;

  bool moved_all = true;
  auto move_in = [&](const fs::path& from, const std::string& app) {
    if (::rename(from.c_str(), (folder / app).c_str()) != 0) moved_all = false;
  };
  for (const fs::path& target : replaced) {
    const std::string app = target.filename().string();
    // Only backups of bundles named in the previous record are moved. Others are left under their
    // backup names for the caller.
    if (contains(previous.apps, app)) move_in(macos::backup_path(target), app);
  }
  // Bundles of the previous version that the new one no longer has would stay behind in the
  // install folder: they belong to the kept version.
  for (const std::string& app : previous.apps) {
    if (!contains(new_apps, app) && safe_name(app) && present(plan.install_dir / app)) {
      // Unsafe names are never joined to the install folder, and bundles already gone are skipped.
      move_in(plan.install_dir / app, app);
    }
  }
  bool complete = moved_all;
  // A failed rename, or any previous bundle missing from the folder, makes the set incomplete.
  for (const std::string& app : previous.apps) complete = complete && present(folder / app);
  if (!complete) {
    // A version with a bundle missing cannot be gone back to; nothing is kept.
    remove_tree(folder);
    return std::nullopt;
  }
  // Apart from the folder path, the kept record copies the previous record's version, channel,
  // apps, launch and data.
  return Kept{previous.version, previous.channel, previous.apps,
              previous.launch,  previous.data,    folder.string()};
}

std::optional<Kept> kept_after(const KeepPlan& plan, const std::optional<Kept>& newly_kept,
                               const Manifest& manifest) {
  if (newly_kept) return newly_kept;
  // For example, repairing 2.0 on the same channel and in the same folder keeps the earlier kept
  // 1.9. A different folder or an interrupted run drops it.
  if (!plan.interrupted && plan.previous && plan.previous->version == manifest.version &&
      plan.previous->channel == manifest.channel &&
      same_folder(plan.previous->install_dir, plan.install_dir)) {
    return plan.previous->kept;
  }
  return std::nullopt;
}

void sweep_kept(const std::string& product_id, const fs::path& install_dir,
                const std::optional<Installed>& record) {
  // An unsafe id or a product folder that fails own_folder is left alone entirely.
  if (!safe_name(product_id)) return;
  const fs::path product_dir = kept_product_dir(install_dir, product_id);
  if (!own_folder(product_dir)) return;
  std::optional<fs::path> referenced;
  // Only a record for this same install folder can protect a kept folder. Otherwise referenced
  // stays empty and every v- folder goes.
  if (record && same_folder(record->install_dir, install_dir.string())) {
    referenced = kept_folder(product_id, *record);
  }
  std::error_code ec;
  for (fs::directory_iterator it(product_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only v- entries are removed. If marks or the journal remain, the rmdir below fails and the
    // folder stays.
    if (name.starts_with("v-") && it->path() != referenced) remove_tree(it->path());
  }
  ::rmdir(product_dir.c_str());  // only when nothing is left
}

void finish_keeping(const std::string& product_id, const fs::path& install_dir,
                    const std::optional<Installed>& record) {
  if (!safe_name(product_id)) return;
  const fs::path product_dir = kept_product_dir(install_dir, product_id);
  if (!own_folder(product_dir)) return;
  ::unlink((product_dir / placing_mark).c_str());
  ::unlink((product_dir / journal_name).c_str());
  sweep_kept(product_id, install_dir, record);
}

void discard_kept(const std::string& product_id, const fs::path& install_dir) {
  // The root is checked as well as the product folder, so a linked root is never walked into.
  if (!safe_name(product_id) || !own_folder(kept_root(install_dir))) return;
  const fs::path product_dir = kept_product_dir(install_dir, product_id);
  if (own_folder(product_dir)) remove_tree(product_dir);
}

}  // namespace kavelo::installer
