/*
 * Answers two registry queries. installed() lists every record with an added intact flag.
 * app_sizes() sums each product's bundle sizes on the blocking pool while the calling thread waits
 * on a future.
 */
#include <future>
#include <system_error>

#include "installer/bundle_size.hpp"
#include "installer/commands.hpp"
#include "state/files.hpp"

namespace kavelo::installer {
namespace {

namespace fs = std::filesystem;

// A record is intact when querying the status of every listed bundle reports no error. A record
// with an empty app list counts as intact.
bool intact(const Installed& record) {
  for (const std::string& app : record.apps) {
    std::error_code ec;
    (void)fs::status(fs::path(record.install_dir) / app, ec);
    if (ec) return false;
  }
  return true;
}

// Each product's total adds bundle_size over its listed bundles, resolved against the record's
// install folder.
Json sizes() {
  Json out = Json::object();
  for (const auto& [id, record] : state::read_json<Registry>(state::registry_file)) {
    std::uint64_t total = 0;
    for (const std::string& app : record.apps) {
      total += bundle_size(fs::path(record.install_dir) / app);
    }
    out[id] = total;
  }
  return out;
}

}  // namespace

command::Reply installed(const command::Call&, command::Context&) {
  Json out = Json::object();
  for (const auto& [id, record] : state::read_json<Registry>(state::registry_file)) {
    Json entry = state::to_json(record);
    entry["intact"] = intact(record);
    out[id] = std::move(entry);
  }
  return out;
}

command::Reply app_sizes(const command::Call&, command::Context& context) {
  // The walk touches every file of every bundle, so it runs where long file work belongs.
  std::promise<Json> walked;
  auto result = walked.get_future();
  // The promise is local and captured by reference. result.get() below waits until the task has
  // set a value or an exception.
  context.blocking_pool.submit([&walked] {
    try {
      walked.set_value(sizes());
    } catch (const std::exception& e) {
      // An exception from the walk is stored in the promise and rethrown by get(), which turns it
      // into a local failure reply.
      walked.set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (const std::exception& e) {
    return command::fail_local(e.what());
  }
}

}  // namespace kavelo::installer
