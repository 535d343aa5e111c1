#include <system_error>

#include "command/args.hpp"
#include "common/tree_removal.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/file_lists.hpp"
#include "installer/kept_versions.hpp"
#include "installer/macos/running.hpp"
#include "installer/placement.hpp"
#include "installer/registry_lock.hpp"
#include "installer/report.hpp"
#include "platform/dirs.hpp"
#include "release/names.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// A folder holding Contents/Info.plist (links followed, as the bundle is opened). The record's
// install folder is only a text in a user file: what is not a bundle there is never removed.
bool is_bundle(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_regular_file(path / "Contents" / "Info.plist", ec);
}

// Removes the product under the registry lock; the removed record on success.
tl::expected<Installed, ApiError> remove_product(command::Context& context,
                                                 const std::string& product_id, bool delete_data) {
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(product_id);
  if (it == registry.end()) return tl::unexpected(ApiError::local("Product is not installed."));
  const Installed record = it->second;
  auto& system = context.platform.system;
  if (auto idle = macos::ensure_not_running(system, record.install_dir, record.apps); !idle) {
    return tl::unexpected(running(idle.error()));
  }
  // Names that are not safe, and what is not a bundle, are skipped, so a tampered record
  // cannot reach outside the install and data folders nor remove anything but bundles there.
  for (const std::string& app : record.apps) {
    const fs::path bundle = fs::path(record.install_dir) / app;
    if (!safe_name(app) || !is_bundle(bundle)) continue;
    if (auto removed = files::remove_tree(bundle); !removed) {
      return tl::unexpected(ApiError::local(removed.error()));
    }
  }
  if (delete_data) {
    auto data_dir = platform::app_support_dir();
    if (!data_dir) return tl::unexpected(ApiError::local("no data dir"));
    for (const std::string& folder : record.data.app_support) {
      if (!safe_data_folder(folder)) continue;
      if (auto removed = files::remove_tree(*data_dir / folder); !removed) {
        return tl::unexpected(ApiError::local(removed.error()));
      }
    }
    for (const std::string& domain : record.data.preferences) {
      if (safe_preference_domain(domain)) (void)system.delete_preferences(domain);
    }
  }
  registry.erase(product_id);
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return tl::unexpected(ApiError::local(written.error()));
  }
  discard_kept(product_id, record.install_dir);
  prune_file_lists(product_id, std::nullopt);
  return record;
}

}  // namespace

command::Reply uninstall(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  auto delete_data = command::args::boolean(call, "deleteData");
  if (!delete_data) return tl::unexpected(delete_data.error());
  // The product's install mark, as an install takes it: a placement running now would
  // otherwise write the record back after the bundles are gone.
  if (!mark_busy(*product_id)) {
    return command::fail_local(std::string(product_busy_text));
  }
  auto removed = remove_product(context, *product_id, *delete_data);
  clear_busy(*product_id);
  if (!removed) return command::fail(removed.error());
  report(context.api, *product_id, removed->version, removed->channel, "uninstalled", "uninstall",
         std::nullopt);
  return Json(nullptr);
}

}  // namespace kavelo::installer
