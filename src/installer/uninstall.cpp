#include <system_error>

#include "command/args.hpp"
#include "installer/commands.hpp"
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

tl::expected<void, std::string> remove_if_present(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  fs::remove_all(path, ec);
  if (ec) return tl::unexpected(path.string() + ": " + ec.message());
  return {};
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
  // Names that are not safe are skipped, so a tampered record cannot reach outside the
  // install and data folders.
  for (const std::string& app : record.apps) {
    if (!safe_name(app)) continue;
    if (auto removed = remove_if_present(fs::path(record.install_dir) / app); !removed) {
      return tl::unexpected(ApiError::local(removed.error()));
    }
  }
  if (delete_data) {
    auto data_dir = platform::app_support_dir();
    if (!data_dir) return tl::unexpected(ApiError::local("no data dir"));
    for (const std::string& folder : record.data.app_support) {
      if (!safe_name(folder)) continue;
      if (auto removed = remove_if_present(*data_dir / folder); !removed) {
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
  return record;
}

}  // namespace

command::Reply uninstall(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  auto delete_data = command::args::boolean(call, "deleteData");
  if (!delete_data) return tl::unexpected(delete_data.error());
  auto removed = remove_product(context, *product_id, *delete_data);
  if (!removed) return command::fail(removed.error());
  report(context.api, *product_id, removed->version, removed->channel, "uninstalled", "uninstall",
         std::nullopt);
  return Json(nullptr);
}

}  // namespace kavelo::installer
