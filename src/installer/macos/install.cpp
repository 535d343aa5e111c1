/*
 * Installs macOS application bundles from a disk image. It detaches stale attachments of the
 * image, claims a fresh mount point in the cache, attaches the image there, and gives place_staged
 * a stage step that copies each bundle into its hidden staging folder. place_staged clears
 * leftover staging folders and runs the stage step. It then swaps the copies in with swap_in,
 * which undoes its own partial work on failure, offers the replaced targets to keep_backups and
 * drops the remaining backups. Mount points are tracked in a process-wide map under a mutex, and
 * each is also held by a folder lock, so sweeps here and in other processes skip folders in use.
 * The image is detached and the mount point released whether or not placement succeeds.
 */
#include "installer/macos/install.hpp"

#include <openssl/rand.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "common/tree_removal.hpp"
#include "installer/lock_files.hpp"
#include "installer/macos/swap.hpp"
#include "installer/pause.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"

namespace kavelo::installer::macos {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Takes sixteen random bytes from OpenSSL, sets the version and variant bits, and prints them as
// 32 hex digits. It gives each mount point a name that is unlikely to collide with another run's.
tl::expected<std::string, std::string> random_uuid() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success; any other result is reported so that unset bytes are
  // never used.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return tl::unexpected(std::string("no random data"));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Putting dashes before bytes 4, 6, 8 and 10 yields groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0F];
  }
  return text;
}

// The mount points of the placements running in this process, each with the lock its
// placement holds on the folder itself. Clearing the empty ones an earlier run left must not
// take the folder another placement, here or in another process, has made and not yet
// filled: only a folder nobody holds is stale.
struct MountPoints {
  std::mutex lock;
  // Maps each mount point this process made to its folder lock. The lock is unheld when locking
  // the fresh folder failed.
  std::map<fs::path, files::FileLock> owned;
};

MountPoints& mount_points() {
  static MountPoints points;
  return points;
}

// True when the folder's exclusive lock cannot be taken. A failed attempt counts as held too, so
// the sweep leaves such a folder alone.
bool held_elsewhere(const fs::path& folder) {
  auto free = files::try_lock_folder(folder, files::LockMode::exclusive);
  return !free || !*free;
}

// Removes the empty "mnt-" folders of the cache that no running placement holds, then makes
// and holds a fresh one.
tl::expected<fs::path, std::string> claim_mount_point(const fs::path& cache) {
  auto uuid = random_uuid();
  if (!uuid) return tl::unexpected(uuid.error());
  const fs::path mount = cache / ("mnt-" + *uuid);
  MountPoints& points = mount_points();
  // The mutex is taken first, then mounts.lock. No sweep, here or in another process, runs between
  // creating the new folder and locking it.
  std::lock_guard guard(points.lock);
  const files::FileLock sweeping = hold_mounts();
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Folders this process owns are skipped by path, without trying their lock.
    if (!path.filename().string().starts_with("mnt-") || points.owned.contains(path)) continue;
    std::error_code ignored;
    // A folder that cannot be removed stays and its error is ignored, so one stuck folder does not
    // fail the claim.
    if (!held_elsewhere(path)) fs::remove(path, ignored);  // only when empty
  }
  // ec may still hold the listing's error. Clearing it keeps that error from being read as a
  // failure to create the new folder.
  ec.clear();
  fs::create_directories(mount, ec);
  if (ec) return tl::unexpected(ec.message());
  auto held = files::try_lock_folder(mount, files::LockMode::exclusive);
  // The path is recorded even when its lock could not be taken, so sweeps in this process still
  // skip it.
  points.owned.emplace(mount, held && *held ? std::move(**held) : files::FileLock());
  return mount;
}

// Removes the (detached, so empty) mount point and gives up its ownership.
void release_mount_point(const fs::path& mount) {
  MountPoints& points = mount_points();
  std::lock_guard guard(points.lock);
  std::error_code ignored;
  // Both the remove and the erase happen under the mutex, so no sweep in this process can see the
  // folder once it is unowned.
  fs::remove(mount, ignored);
  points.owned.erase(mount);
}

// Copies each bundle of the attached image into its staging folder.
tl::expected<void, std::string> copy_from_image(platform::System& system, const fs::path& mount,
                                                const std::vector<std::string>& apps,
                                                const std::map<std::string, fs::path>& staging) {
  // Stops at the first missing or non-folder bundle. Bundles already copied are left for
  // place_staged to discard.
  for (const std::string& app : apps) {
    const fs::path source = mount / app;
    std::error_code ec;
    // symlink_status does not follow links, so a link in the image named like a bundle is refused
    // as not a bundle.
    const auto status = fs::symlink_status(source, ec);
    if (ec || status.type() == fs::file_type::not_found) {
      return tl::unexpected(app + " is missing in the package");
    }
    if (status.type() != fs::file_type::directory) {
      return tl::unexpected(app + " is not an application bundle");
    }
    // staging.at throws for an app with no staging path. place_staged builds one for every app it
    // is given, and the same list is passed here.
    if (auto copied = system.copy_bundle(source, staging.at(app)); !copied) {
      return tl::unexpected(copied.error());
    }
  }
  return {};
}

}  // namespace

// Example: install_dir /Applications and app Foo.app give /Applications/.Foo.app.kavelo-new.
fs::path staging_path(const fs::path& install_dir, const std::string& app) {
  return install_dir / ("." + app + ".kavelo-new");
}

// Example: /Applications/Foo.app gives /Applications/.Foo.app.kavelo-old, in the same folder as
// the target.
fs::path backup_path(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".kavelo-old");
}

tl::expected<void, std::string> place_staged(const std::vector<std::string>& apps,
                                             const fs::path& install_dir, const StageBundles& stage,
                                             const KeepBackups& keep_backups) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return tl::unexpected("Cannot create " + install_dir.string() + ": " + ec.message());
  std::vector<Staged> copies;
  std::map<std::string, fs::path> staging;
  for (const std::string& app : apps) {
    // safe_name runs before any path is built, so a name that fails it never reaches staging_path
    // or removal.
    if (!safe_name(app)) return tl::unexpected(app + " is not an application bundle");
    const fs::path copy = staging_path(install_dir, app);
    (void)files::remove_tree(copy);
    copies.push_back({copy, install_dir / app});
    staging[app] = copy;
  }
  // Runs on every failure after staging began, and also covers copies the stage step left half
  // made.
  auto discard_copies = [&copies] {
    for (const Staged& copy : copies) (void)files::remove_tree(copy.staging);
  };
  if (auto staged = stage(staging); !staged) {
    discard_copies();
    return staged;
  }
  pause_point("staging");

  std::vector<Swapped> swapped;
  // When swap_in fails it has already put the earlier targets back, so only the staging copies
  // that remain need removing.
  if (int error = swap_in(copies, swapped); error != 0) {
    discard_copies();
    return tl::unexpected("Install failed, previous version restored: " + errno_text(error));
  }
  if (keep_backups) {
    std::vector<fs::path> replaced;
    for (const Swapped& entry : swapped) {
      // Only targets that held a bundle before have a backup, so fresh installs are left out of
      // the list.
      if (entry.had_previous) replaced.push_back(entry.target);
    }
    keep_backups(replaced);
  }
  // Runs after keep_backups, so any backup it moved away is simply no longer there.
  drop_backups(swapped);
  return {};
}

tl::expected<void, std::string> install(platform::System& system, const fs::path& package,
                                        const std::vector<std::string>& apps,
                                        const fs::path& install_dir,
                                        const KeepBackups& keep_backups) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return tl::unexpected("Cannot create " + install_dir.string() + ": " + ec.message());

  // What an interrupted earlier run may have left: this image still attached, and empty
  // mount points (claim_mount_point).
  if (auto devices = system.attached_devices(package)) {
    for (const std::string& device : *devices) (void)system.detach_image(device);
  }
  auto cache = state::cache_dir();
  if (!cache) return tl::unexpected(cache.error());
  auto claimed = claim_mount_point(*cache);
  if (!claimed) return tl::unexpected(claimed.error());
  const fs::path mount = *claimed;
  // If attaching fails, the claimed folder is still empty and is removed at once.
  if (auto attached = system.attach_image(package, mount); !attached) {
    release_mount_point(mount);
    return tl::unexpected(attached.error());
  }

  auto placed = place_staged(
      apps, install_dir,
      [&](const std::map<std::string, fs::path>& staging) {
        return copy_from_image(system, mount, apps, staging);
      },
      keep_backups);
  (void)system.detach_image(mount.string());
  release_mount_point(mount);
  return placed;
}

}  // namespace kavelo::installer::macos
