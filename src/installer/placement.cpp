/*
 * Places a verified package. place checks the format and hands the copy work to place_with.
 * place_with runs the room and running checks, plans which old version to keep, runs the file work
 * on the blocking pool and waits for it. It then writes the registry record under REGISTRY and
 * finishes keeping. free_space and space_needed size the room check, and running builds the error
 * for a product that is still open.
 */
#include "installer/placement.hpp"

#include <sys/statvfs.h>

#include <exception>
#include <future>
#include <limits>

#include "installer/kept_versions.hpp"
#include "installer/macos/install.hpp"
#include "installer/macos/running.hpp"
#include "installer/pause.hpp"
#include "installer/registry_lock.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

tl::expected<Installed, std::string> record_install(const Manifest& manifest,
                                                    const Settings& settings,
                                                    std::optional<Kept> kept) {
  // The whole read-change-write of the registry is held under REGISTRY, so a concurrent writer in
  // this or another process cannot lose this entry.
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  std::optional<std::uint64_t> last_launched;
  bool held = false;
  // An earlier entry's launch time and held flag carry over; a first install starts with no launch
  // time and not held.
  if (auto it = registry.find(manifest.product_id); it != registry.end()) {
    last_launched = it->second.last_launched_at;
    held = it->second.held;
  }
  const Installed record{manifest.version,      manifest.channel,
                         manifest.install.apps, manifest.install.launch,
                         settings.install_dir,  manifest.data,
                         state::now(),          last_launched,
                         std::move(kept),       held};
  registry[manifest.product_id] = record;
  // The map is changed but not yet written, so a test pausing here finds the old registry still on
  // disk.
  pause_point("registry");
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return tl::unexpected(written.error());
  }
  return record;
}

// Room and running checks, before anything is touched.
tl::expected<void, ApiError> may_place(command::Context& context, const Manifest& manifest,
                                       const fs::path& install_dir) {
  // Three times the package: room for the copies next to the old bundles and their backups.
  if (free_space(install_dir) < space_needed(manifest.package.size, 3, 0)) {
    return tl::unexpected(ApiError::local("Not enough disk space to install."));
  }
  auto idle =
      macos::ensure_not_running(context.platform.system, install_dir, manifest.install.apps);
  if (!idle) return tl::unexpected(running(idle.error()));
  return {};
}

}  // namespace

std::uint64_t free_space(const fs::path& path) {
  fs::path probe = path.empty() ? fs::path(".") : path;
  for (;;) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }
    // Only a missing component moves the probe up; any other failure gives up. Example: for a
    // missing "/a/b/c" the probe tries "/a/b", then "/a", until one exists.
    if (errno != ENOENT && errno != ENOTDIR) break;
    fs::path parent = probe.parent_path();
    // The root's parent is itself, so the climb stops there.
    if (parent.empty() || parent == probe) break;
    probe = std::move(parent);
  }
  return std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t space_needed(std::uint64_t size, std::uint64_t factor, std::uint64_t margin) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Dividing first detects the overflow without computing it: size 2^63 with factor 3 exceeds most
  // / 3, so the need saturates.
  if (factor != 0 && size > most / factor) return most;
  const std::uint64_t product = size * factor;
  // Example: size 100, factor 3 and margin 0 give 300; a margin that would pass the largest value
  // saturates instead.
  return product > most - margin ? most : product + margin;
}

ApiError running(std::string message) {
  return {0, "running", std::move(message)};
}

tl::expected<void, ApiError> place_with(command::Context& context, const Manifest& manifest,
                                        const Settings& settings, const Placement& work) {
  const fs::path install_dir = settings.install_dir;
  if (auto may = may_place(context, manifest, install_dir); !may) return may;

  const std::optional<Installed> previous = state::installed_record(manifest.product_id);
  const KeepPlan plan = plan_keeping(manifest.product_id, previous, settings, manifest);
  std::optional<Kept> kept;
  const macos::KeepBackups keep = [&plan, &manifest, &kept](const std::vector<fs::path>& replaced) {
    kept = keep_replaced(plan, replaced, manifest.install.apps);
  };

  std::promise<tl::expected<void, std::string>> placed;
  auto result = placed.get_future();
  // The task captures locals by reference. This holds because result.get() below blocks until the
  // task has set the promise. Exceptions become an error string, so the future is always
  // fulfilled.
  context.blocking_pool.submit([&work, &keep, &placed] {
    try {
      placed.set_value(work(keep));
    } catch (const std::exception& e) {
      placed.set_value(tl::unexpected(std::string(e.what())));
    }
  });
  // get() also orders the pool thread's write of kept before the reads below.
  if (auto copied = result.get(); !copied) {
    // On failure, keeping is finished against the previous record, since nothing new was recorded.
    if (plan.keep) finish_keeping(manifest.product_id, install_dir, previous);
    return tl::unexpected(ApiError::local(copied.error()));
  }

  auto recorded = record_install(manifest, settings, kept_after(plan, kept, manifest));
  if (!recorded) return tl::unexpected(ApiError::local(recorded.error()));
  finish_keeping(manifest.product_id, install_dir, *recorded);
  // When the install folder changed, the old folder's kept versions are finished too.
  if (previous && fs::path(previous->install_dir) != install_dir) {
    finish_keeping(manifest.product_id, previous->install_dir, *recorded);
  }
  return {};
}

tl::expected<void, ApiError> place(command::Context& context, const fs::path& package,
                                   const Manifest& manifest, const Settings& settings) {
  if (manifest.package.format != "dmg") {
    // The room and running checks answer first, as they always have.
    if (auto may = may_place(context, manifest, settings.install_dir); !may) return may;
    return tl::unexpected(ApiError::local("Package format ." + manifest.package.format +
                                          " is not supported on macOS."));
  }
  auto& system = context.platform.system;
  const fs::path install_dir = settings.install_dir;
  return place_with(context, manifest, settings, [&](const macos::KeepBackups& keep) {
    return macos::install(system, package, manifest.install.apps, install_dir, keep);
  });
}

}  // namespace kavelo::installer
