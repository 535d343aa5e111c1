#include <map>

#include "command/args.hpp"
#include "command/blocking_work.hpp"
#include "installer/busy.hpp"
#include "installer/commands.hpp"
#include "installer/file_lists.hpp"
#include "release/names.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

Json damage_json(const FileDamage& damage) {
  return {{"missing", damage.missing}, {"changed", damage.changed}, {"extra", damage.extra}};
}

}  // namespace

command::Reply verify_product(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  const auto record = state::installed_record(*product_id);
  if (!record) return command::fail_local("Product is not installed.");
  // Bundles half replaced by a running install would read as damage.
  if (is_busy(*product_id)) {
    return command::fail_local(std::string(product_busy_text));
  }
  auto list = kept_file_list(*product_id, record->version);
  if (!list) return command::fail_local(std::string(no_file_list));

  // Only safe names reach the file system, so a tampered record cannot point elsewhere; a
  // bundle left out reads as missing.
  std::map<std::string, fs::path> bundles;
  for (const std::string& app : record->apps) {
    if (safe_name(app)) bundles.emplace(app, fs::path(record->install_dir) / app);
  }

  // Hashing every file takes as long as the disk needs, so it runs where long file work belongs.
  return command::on_blocking_pool(context, [&list, &bundles]() -> command::Reply {
    auto damage = compare_bundles(*list, bundles);
    if (!damage) return command::fail_local(damage.error());
    return damage_json(*damage);
  });
}

}  // namespace kavelo::installer
