/*
 * Launches an installed product and asks one to quit. launch opens the record's launch bundle and
 * stamps last_launched_at under the registry lock. Outside static mode, it then posts a usage
 * report on the pool without waiting. quit_product asks each bundle with a safe name to quit, then
 * polls ensure_not_running up to forty times, then makes a final check whose error becomes the
 * reply.
 */
#include <chrono>
#include <system_error>
#include <thread>

#include "api/api.hpp"
#include "catalog/origin.hpp"
#include "command/args.hpp"
#include "installer/commands.hpp"
#include "installer/macos/running.hpp"
#include "installer/placement.hpp"
#include "installer/registry_lock.hpp"
#include "release/names.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// A product asked to quit gets 40 checks half a second apart, then one last one.
constexpr int quit_checks = 40;
// At 40 checks of 500 ms each, the wait before the final check is about 20 seconds.
constexpr auto quit_check_interval = std::chrono::milliseconds(500);

tl::expected<void, ApiError> open_and_record(command::Context& context,
                                             const std::string& product_id) {
  // The lock is held through the open and the write, so the timestamp is written over the registry
  // as it was read here.
  std::lock_guard guard(REGISTRY);
  Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(product_id);
  if (it == registry.end()) return tl::unexpected(ApiError::local("Product is not installed."));
  Installed& record = it->second;
  const fs::path bundle = fs::path(record.install_dir) / record.launch;
  std::error_code ec;
  // An unsafe launch name is refused before it is joined to the install folder.
  if (!safe_name(record.launch) || !fs::exists(bundle, ec)) {
    return tl::unexpected(
        ApiError{0, "missing", "Application files are missing. Repair the installation."});
  }
  // The bundle is opened before the timestamp is set, so a failed open leaves the registry
  // unchanged.
  if (auto opened = context.platform.system.open_bundle(bundle); !opened) {
    return tl::unexpected(ApiError::local(opened.error()));
  }
  record.last_launched_at = state::now();
  if (auto written = state::write_json(state::registry_file, registry); !written) {
    return tl::unexpected(ApiError::local(written.error()));
  }
  return {};
}

}  // namespace

command::Reply launch(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  if (auto launched = open_and_record(context, *product_id); !launched) {
    return command::fail(launched.error());
  }
  if (!catalog::static_mode()) {
    // The usage report is fire-and-forget: nobody waits for it.
    context.pool.submit([&session = context.api, id = *product_id] {
      Json body = Json::object();
      body["product_id"] = id;
      (void)api::call(session, "POST", "/v1/usage", body);
    });
  }
  return Json(nullptr);
}

command::Reply quit_product(const command::Call& call, command::Context& context) {
  auto product_id = command::args::string(call, "productId");
  if (!product_id) return tl::unexpected(product_id.error());
  // Only reads the registry, so no lock is taken and nothing is written.
  const Registry registry = state::read_json<Registry>(state::registry_file);
  auto it = registry.find(*product_id);
  if (it == registry.end()) return command::fail_local("Product is not installed.");
  const Installed& record = it->second;
  auto& system = context.platform.system;
  for (const std::string& app : record.apps) {
    // The result of each request to quit is ignored; only the polling below decides the reply.
    if (safe_name(app)) (void)system.ask_to_quit(fs::path(record.install_dir) / app);
  }
  for (int check = 0; check < quit_checks; ++check) {
    // Returns as soon as no listed bundle is running, without a further sleep.
    if (macos::ensure_not_running(system, record.install_dir, record.apps)) return Json(nullptr);
    std::this_thread::sleep_for(quit_check_interval);
  }
  if (auto idle = macos::ensure_not_running(system, record.install_dir, record.apps); !idle) {
    // Only the final check's error is reported, mapped through running().
    return command::fail(running(idle.error()));
  }
  return Json(nullptr);
}

}  // namespace kavelo::installer
