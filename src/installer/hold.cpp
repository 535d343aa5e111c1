/*
 * Sets or clears the held flag on one installed product's registry record, then replies with the
 * new flag; a product with no record is refused.
 */
#include "command/args.hpp"
#include "installer/commands.hpp"
#include "installer/registry_lock.hpp"
#include "state/files.hpp"

namespace kavelo::installer {

command::Reply hold_product(const command::Call& call, command::Context&) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  auto held = command::args::boolean(call, "held");
  if (!held) return tl::unexpected(held.error());
  // The lock spans the read, the change and the write, so no other registry writer under the same
  // lock can slip its own write in between and lose this change.
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(*product_id);
  if (it == registry.end()) return command::fail_local("Product is not installed.");
  it->second.held = *held;
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return command::fail_local(written.error());
  }
  return Json(*held);
}

}  // namespace kavelo::installer
