/*
 * Reports and frees the disk space used by kept previous versions. kept_sizes measures each
 * recorded kept folder that passes kept_folder's checks. free_kept runs free_all on the blocking
 * pool. free_all first clears every registry product's kept record and sweeps its folders. It then
 * removes kept folders of ids that have no record, in every install folder the settings or records
 * name. Freed bytes are measured as size before minus size after, and products marked busy are
 * skipped.
 */
#include <set>
#include <system_error>

#include "command/blocking_work.hpp"
#include "installer/bundle_size.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/kept_versions.hpp"
#include "installer/registry_lock.hpp"
#include "installer/rollback.hpp"
#include "release/names.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

Json sizes() {
  Json out = Json::object();
  for (const auto& [id, record] : state::read_json<Registry>(state::registry_file)) {
    // Products without a kept folder that passes the layout and ownership checks are left out of
    // the reply.
    if (auto folder = kept_folder(id, record)) out[id] = bundle_size(*folder);
  }
  return out;
}

// Drops the product's kept version from its record, then its folders. Skipped while the
// product is being installed; an interrupted going back is finished first, so the kept
// folder holds no installed bundle when it goes.
tl::expected<std::uint64_t, std::string> free_product(command::Context& context,
                                                      const std::string& product_id) {
  // A busy product is not an error; it simply frees 0 bytes.
  if (!mark_busy(product_id)) return 0;
  std::uint64_t freed = 0;
  std::optional<std::string> error;
  // When the going back cannot be finished, nothing is touched for this product, and it frees 0
  // bytes with no error.
  if (finish_going_back(context, product_id).has_value()) {
    std::optional<Installed> record;
    {
      // The lock covers only the registry read and write. Sweeping the folders happens after it is
      // released.
      std::lock_guard guard(REGISTRY);
      Registry registry = state::read_json<Registry>(state::registry_file);
      if (auto it = registry.find(product_id); it != registry.end()) {
        record = it->second;
        if (record->kept) {
          it->second.kept.reset();
          auto written = state::write_json(state::registry_file, registry);
          // The local copy loses its kept member only after the write succeeds. If the write
          // fails, sweep_kept still sees the kept folder as referenced and leaves it.
          if (written)
            record->kept.reset();
          else
            error = written.error();
        }
      }
    }
    if (record) {
      const fs::path folder = kept_product_dir(record->install_dir, product_id);
      const std::uint64_t before = bundle_size(folder);
      sweep_kept(product_id, record->install_dir, record);
      const std::uint64_t after = bundle_size(folder);
      // The difference is clamped at zero. For example, 300 MB before and 0 after gives 300, while
      // a folder that grew in between gives 0.
      freed = before > after ? before - after : 0;
    }
  }
  clear_busy(product_id);
  if (error) return tl::unexpected(*error);
  return freed;
}

// Folders of products that have no record any more (their removal was cut off).
std::uint64_t free_unrecorded(const fs::path& install_dir, const Registry& registry) {
  std::uint64_t freed = 0;
  std::error_code ec;
  // The walk stops at the first iteration error. A missing kept root simply frees nothing.
  for (fs::directory_iterator it(kept_root(install_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string id = it->path().filename().string();
    // An id is skipped when the registry still has it, when its name is unsafe, or when it is busy
    // being installed.
    if (registry.contains(id) || !safe_name(id) || !mark_busy(id)) continue;
    const std::uint64_t before = bundle_size(it->path());
    discard_kept(id, install_dir);
    const std::uint64_t after = bundle_size(it->path());
    freed += before > after ? before - after : 0;
    clear_busy(id);
  }
  return freed;
}

tl::expected<std::uint64_t, std::string> free_all(command::Context& context) {
  const Registry registry = state::read_json<Registry>(state::registry_file);
  std::uint64_t freed = 0;
  // Install folders are deduplicated by exact text. An error from any product stops the walk and
  // returns that error instead of the bytes freed so far.
  std::set<std::string> install_dirs{state::read_json<Settings>(state::settings_file).install_dir};
  for (const auto& [id, record] : registry) {
    install_dirs.insert(record.install_dir);
    auto product = free_product(context, id);
    if (!product) return tl::unexpected(product.error());
    freed += *product;
  }
  // Unrecorded folders are checked against the registry as read at the start, including in folders
  // that only a record named.
  for (const std::string& dir : install_dirs) freed += free_unrecorded(dir, registry);
  return freed;
}

}  // namespace

command::Reply kept_sizes(const command::Call&, command::Context& context) {
  return command::on_blocking_pool(context, [] { return command::Reply(sizes()); });
}

command::Reply free_kept(const command::Call&, command::Context& context) {
  return command::on_blocking_pool(context, [&context]() -> command::Reply {
    auto freed = free_all(context);
    if (!freed) return command::fail_local(freed.error());
    return Json(*freed);
  });
}

}  // namespace kavelo::installer
