#include <sys/statvfs.h>

#include <chrono>
#include <filesystem>

#include "api/api.hpp"
#include "api/session.hpp"
#include "app/commands.hpp"
#include "catalog/expiry.hpp"
#include "common/files.hpp"
#include "common/identity.hpp"
#include "net/http.hpp"
#include "state/dirs.hpp"
#include "state/files.hpp"

namespace kavelo::app::commands {
namespace {

constexpr auto health_limit = std::chrono::seconds(5);

bool health_answers(const std::string& api_url) {
  net::HttpRequest request;
  request.url = api_url + "/health";
  request.timeout = health_limit;
  // Only the status counts: the transfer stops at the body's first byte, so neither the
  // latency nor the traffic includes the body.
  request.on_body = [](std::string_view) { return false; };
  auto response = net::client().send(request);
  return response && response->status >= 200 && response->status <= 299;
}

// Creates the folder (and its parents) and writes then removes a probe file in it.
bool writable(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path(dir);
  std::filesystem::create_directories(path, ec);
  if (ec || !std::filesystem::is_directory(path, ec)) return false;
  return files::probe_writable(path);
}

std::uint64_t free_megabytes(const std::filesystem::path& dir) {
  struct statvfs stats {};
  if (::statvfs(dir.c_str(), &stats) != 0) return 0;
  return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize / 1'000'000;
}

}  // namespace

command::Reply diagnostics(const command::Call&, command::Context& context) {
  auto started = std::chrono::steady_clock::now();
  std::string api_url = api::api_url();
  bool reachable = health_answers(api_url);
  Settings settings = state::read_json<Settings>(state::settings_file);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  auto data_dir = state::data_dir();
  std::string data_text = data_dir ? data_dir->string() : std::string();

  Json report = Json::object();
  report["api_latency_ms"] = static_cast<std::uint64_t>(elapsed.count());
  report["api_reachable"] = reachable;
  report["api_url"] = api_url;
  report["arch"] = identity::arch;
  // The catalog last accepted, as the store shows it; no fetch of its own. "catalog_fresh"
  // is true when good, as the report's other booleans, and null without a catalog.
  const auto catalog = catalog::cached_freshness(static_cast<std::int64_t>(state::now()));
  report["catalog_expires_at"] =
      catalog && catalog->expires_at ? Json(*catalog->expires_at) : Json();
  report["catalog_fresh"] = catalog ? Json(!catalog->stale) : Json();
  report["data_dir"] = data_text;
  report["free_space_mb"] = data_dir ? free_megabytes(*data_dir) : 0;
  report["install_dir"] = settings.install_dir;
  report["install_dir_writable"] = writable(settings.install_dir);
  report["keychain_session"] = context.api.token().has_value();
  report["launcher_version"] = identity::version;
  report["os"] = identity::os;
  return report;
}

}  // namespace kavelo::app::commands
