#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.hpp"

namespace kavelo {

// A product's data locations as its release manifest names them.
struct DataSpec {
  std::vector<std::string> app_support;
  std::vector<std::string> preferences;

  bool operator==(const DataSpec&) const = default;
};

// The version an update, repair or install replaced, kept aside so that going back is a
// rename: what its record said, and the launcher-owned folder that holds its bundles.
struct Kept {
  std::string version;
  std::string channel;
  std::vector<std::string> apps;
  std::string launch;
  DataSpec data;
  std::string path;

  bool operator==(const Kept&) const = default;
};

// One product of "registry.json".
struct Installed {
  std::string version;
  std::string channel;
  std::vector<std::string> apps;
  std::string launch;
  std::string install_dir;
  DataSpec data;
  std::uint64_t installed_at = 0;
  std::optional<std::uint64_t> last_launched_at;
  // Written only when present or true, so records without them keep their exact bytes.
  std::optional<Kept> kept{};
  bool held = false;  // automatic updates pass the product by

  bool operator==(const Installed&) const = default;
};

// Product id to record; std::map keeps the ids in ascending byte order, the written order.
using Registry = std::map<std::string, Installed>;

// "local.json": what the last sign-in left behind. The token is not here.
struct Local {
  std::optional<std::string> device_id;
  Json profile = nullptr;

  bool operator==(const Local&) const = default;
};

// "settings.json".
struct Settings {
  std::string theme = "system";
  std::string language = "cs";
  std::string install_dir;
  bool auto_update = false;
  bool notifications = true;
  std::string channel = "stable";
  bool launch_at_login = false;
  bool run_in_background = true;
  std::uint32_t check_interval_hours = 6;
  // Keep the replaced version of a product for going back; absent means on. Written only when
  // set, so settings files without it keep their exact bytes.
  std::optional<bool> keep_previous{};

  // The defaults, built afresh on every call (the install directory depends on whether
  // "/Applications" is writable right now).
  static Settings defaults();

  bool operator==(const Settings&) const = default;
};

namespace state {

// "/Applications" (or the given system folder) when a probe file can be written there,
// else the home directory's "Applications". The probe file never stays behind.
std::string default_install_dir(const std::filesystem::path& system_dir = "/Applications");

// Record encodings, members in their written order.
Json to_json(const DataSpec& data);
Json to_json(const Kept& kept);
Json to_json(const Installed& record);
Json to_json(const Registry& registry);
Json to_json(const Local& local);
Json to_json(const Settings& settings);

// Record decodings with the reading rules of each file. The error names the first fault.
// Each list of a DataSpec reads as empty when absent (also inside release manifests).
tl::expected<DataSpec, std::string> data_from_json(const Json& value);
tl::expected<Kept, std::string> kept_from_json(const Json& value);
tl::expected<Installed, std::string> installed_from_json(const Json& value);
tl::expected<Registry, std::string> registry_from_json(const Json& value);
tl::expected<Local, std::string> local_from_json(const Json& value);
// Absent members take their value from `base`; members of the wrong type or range fail.
tl::expected<Settings, std::string> settings_from_json(const Json& value, const Settings& base);

}  // namespace state
}  // namespace kavelo
