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

std::optional<Installed> current_record(const std::string& product_id) {
  Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(product_id);
  return it == registry.end() ? std::nullopt : std::optional<Installed>(it->second);
}

tl::expected<Installed, std::string> record_install(const Manifest& manifest,
                                                    const Settings& settings,
                                                    std::optional<Kept> kept) {
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  std::optional<std::uint64_t> last_launched;
  bool held = false;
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
  pause_point("registry");
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return tl::unexpected(written.error());
  }
  return record;
}

}  // namespace

std::uint64_t free_space(const fs::path& path) {
  fs::path probe = path.empty() ? fs::path(".") : path;
  for (;;) {
    struct statvfs info {};
    if (::statvfs(probe.c_str(), &info) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }
    if (errno != ENOENT && errno != ENOTDIR) break;
    fs::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) break;
    probe = std::move(parent);
  }
  return std::numeric_limits<std::uint64_t>::max();
}

ApiError running(std::string message) {
  return {0, "running", std::move(message)};
}

tl::expected<void, ApiError> place(command::Context& context, const fs::path& package,
                                   const Manifest& manifest, const Settings& settings) {
  const fs::path install_dir = settings.install_dir;
  // Three times the package: room for the copies next to the old bundles and their backups.
  const std::uint64_t size = manifest.package.size;
  const std::uint64_t needed = size > std::numeric_limits<std::uint64_t>::max() / 3
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : size * 3;
  if (free_space(install_dir) < needed) {
    return tl::unexpected(ApiError::local("Not enough disk space to install."));
  }
  auto& system = context.platform.system;
  if (auto idle = macos::ensure_not_running(system, install_dir, manifest.install.apps); !idle) {
    return tl::unexpected(running(idle.error()));
  }
  if (manifest.package.format != "dmg") {
    return tl::unexpected(ApiError::local("Package format ." + manifest.package.format +
                                          " is not supported on macOS."));
  }

  const std::optional<Installed> previous = current_record(manifest.product_id);
  const KeepPlan plan = plan_keeping(manifest.product_id, previous, settings, manifest);
  std::optional<Kept> kept;
  const macos::KeepBackups keep = [&plan, &manifest, &kept](const std::vector<fs::path>& replaced) {
    kept = keep_replaced(plan, replaced, manifest.install.apps);
  };

  std::promise<tl::expected<void, std::string>> placed;
  auto result = placed.get_future();
  context.blocking_pool.submit([&system, &package, &manifest, &install_dir, &keep, &placed] {
    try {
      placed.set_value(macos::install(system, package, manifest.install.apps, install_dir, keep));
    } catch (const std::exception& e) {
      placed.set_value(tl::unexpected(std::string(e.what())));
    }
  });
  if (auto copied = result.get(); !copied) {
    if (plan.keep) finish_keeping(manifest.product_id, install_dir, previous);
    return tl::unexpected(ApiError::local(copied.error()));
  }

  auto recorded = record_install(manifest, settings, kept_after(plan, kept, manifest));
  if (!recorded) return tl::unexpected(ApiError::local(recorded.error()));
  finish_keeping(manifest.product_id, install_dir, *recorded);
  if (previous && fs::path(previous->install_dir) != install_dir) {
    finish_keeping(manifest.product_id, previous->install_dir, *recorded);
  }
  return {};
}

}  // namespace kavelo::installer
