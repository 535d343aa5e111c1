/*
 * Builds the default settings and converts every state record to and from JSON. Encoders and
 * decoders come in matching pairs: a member the encoder omits, or writes as null, has a decoder
 * that accepts its absence or null, so a written record reads back as an equal one. Each decoder
 * first requires an object, then passes a list of member reads to first_fault, which yields the
 * first error. Registry decoding instead loops over product ids and stops at the first bad record.
 */
#include "state/records.hpp"

#include <system_error>

#include "common/files.hpp"
#include "common/record_decoding.hpp"
#include "platform/dirs.hpp"

namespace kavelo {

// Only install_dir differs from the in-class initializers, and it is probed again on every call.
Settings Settings::defaults() {
  Settings settings;
  settings.install_dir = state::default_install_dir();
  return settings;
}

namespace state {
namespace {

using Fault = tl::unexpected<std::string>;

// last_launched_at is written as null when absent, so null must read back as an empty optional
// rather than fail as_u64.
tl::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  return json::as_u64(value).map([](std::uint64_t v) { return std::optional<std::uint64_t>(v); });
}

// Same null rule for device_id, which logout and token-only sign-ins leave null.
tl::expected<std::optional<std::string>, std::string> optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  return json::as_string(value).map([](std::string s) { return std::optional<std::string>(s); });
}

// profile is stored as whatever JSON the server sent, so any value, null included, is accepted
// unchanged.
tl::expected<Json, std::string> any_value(const Json& value) {
  return value;
}

// There is no null case here: kept is only written when present, so a member that is there must
// decode as a whole Kept.
tl::expected<std::optional<Kept>, std::string> optional_kept(const Json& value) {
  return kept_from_json(value).map([](Kept k) { return std::optional<Kept>(std::move(k)); });
}

// keep_previous is likewise written only when set, so a present member must be a boolean.
tl::expected<std::optional<bool>, std::string> optional_bool(const Json& value) {
  return json::as_bool(value).map([](bool b) { return std::optional<bool>(b); });
}

}  // namespace

// Both lists are optional, so an empty object decodes to two empty vectors. A non-object fails
// before any member is read.
tl::expected<DataSpec, std::string> data_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  DataSpec data;
  auto decoded = json::first_fault({
      json::read_member(value, "app_support", json::as_strings, data.app_support,
                        json::Presence::optional),
      json::read_member(value, "preferences", json::as_strings, data.preferences,
                        json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return data;
}

// The result is always an absolute path string, whichever branch is taken.
std::string default_install_dir(const std::filesystem::path& system_dir) {
  if (files::probe_writable(system_dir)) return system_dir.string();
  // Without a home directory the fallback is "/", which gives "/Applications" again.
  auto home = platform::home_dir().value_or(std::filesystem::path("/"));
  // lexically_normal removes "." and ".." parts, so a home of "/Users/eva/../x" gives
  // "/Users/x/Applications". absolute resolves a relative home against the current directory.
  return std::filesystem::absolute(home / "Applications").lexically_normal().string();
}

Json to_json(const DataSpec& data) {
  Json out = Json::object();
  out["app_support"] = data.app_support;
  out["preferences"] = data.preferences;
  return out;
}

Json to_json(const Kept& kept) {
  Json out = Json::object();
  out["version"] = kept.version;
  out["channel"] = kept.channel;
  out["apps"] = kept.apps;
  out["launch"] = kept.launch;
  out["data"] = to_json(kept.data);
  out["path"] = kept.path;
  return out;
}

Json to_json(const Installed& record) {
  Json out = Json::object();
  out["version"] = record.version;
  out["channel"] = record.channel;
  out["apps"] = record.apps;
  out["launch"] = record.launch;
  out["install_dir"] = record.install_dir;
  out["data"] = to_json(record.data);
  out["installed_at"] = record.installed_at;
  // Always written, as null when the product was never launched, so the member is present in every
  // record.
  out["last_launched_at"] =
      record.last_launched_at ? Json(*record.last_launched_at) : Json(nullptr);
  // Omitting these keeps older records byte-identical after a rewrite, as the header notes.
  if (record.kept) out["kept"] = to_json(*record.kept);
  if (record.held) out["held"] = true;
  return out;
}

Json to_json(const Registry& registry) {
  Json out = Json::object();
  // Each product id becomes a member name and its record the value.
  for (const auto& [id, record] : registry) out[id] = to_json(record);
  return out;
}

Json to_json(const Local& local) {
  Json out = Json::object();
  out["device_id"] = local.device_id ? Json(*local.device_id) : Json(nullptr);
  out["profile"] = local.profile;
  return out;
}

Json to_json(const Settings& s) {
  Json out = Json::object();
  out["theme"] = s.theme;
  out["language"] = s.language;
  out["install_dir"] = s.install_dir;
  out["auto_update"] = s.auto_update;
  out["notifications"] = s.notifications;
  out["channel"] = s.channel;
  out["launch_at_login"] = s.launch_at_login;
  out["run_in_background"] = s.run_in_background;
  out["check_interval_hours"] = s.check_interval_hours;
  // An unset keep_previous is left out rather than written as null, since the decoder does not
  // accept null for it.
  if (s.keep_previous) out["keep_previous"] = *s.keep_previous;
  return out;
}

tl::expected<Kept, std::string> kept_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Kept k;
  auto decoded = json::first_fault({
      json::read_member(value, "version", json::as_string, k.version),
      json::read_member(value, "channel", json::as_string, k.channel),
      json::read_member(value, "apps", json::as_strings, k.apps),
      json::read_member(value, "launch", json::as_string, k.launch),
      json::read_member(value, "data", data_from_json, k.data),
      json::read_member(value, "path", json::as_string, k.path),
  });
  if (!decoded) return Fault(decoded.error());
  return k;
}

tl::expected<Installed, std::string> installed_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Installed r;
  auto decoded = json::first_fault({
      json::read_member(value, "version", json::as_string, r.version),
      json::read_member(value, "channel", json::as_string, r.channel),
      json::read_member(value, "apps", json::as_strings, r.apps),
      json::read_member(value, "launch", json::as_string, r.launch),
      json::read_member(value, "install_dir", json::as_string, r.install_dir),
      json::read_member(value, "data", data_from_json, r.data),
      json::read_member(value, "installed_at", json::as_u64, r.installed_at),
      json::read_member(value, "last_launched_at", optional_u64, r.last_launched_at,
                        json::Presence::optional),
      json::read_member(value, "kept", optional_kept, r.kept, json::Presence::optional),
      json::read_member(value, "held", json::as_bool, r.held, json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return r;
}

// A single bad product fails the whole registry. The error is prefixed with its id, e.g. "app-1: "
// followed by the inner error. The file reader then treats the file as unreadable.
tl::expected<Registry, std::string> registry_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Registry registry;
  for (const auto& [id, item] : value.items()) {
    auto record = installed_from_json(item);
    // Returning here discards products already decoded, so a partial registry is never produced.
    if (!record) return Fault(id + ": " + record.error());
    registry[id] = std::move(*record);
  }
  return registry;
}

// Both members are optional: {} decodes to a null device_id and a null profile.
tl::expected<Local, std::string> local_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Local local;
  auto decoded = json::first_fault({
      json::read_member(value, "device_id", optional_string, local.device_id,
                        json::Presence::optional),
      json::read_member(value, "profile", any_value, local.profile, json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return local;
}

// `base` is copied first so that absent members keep its values. A file of {} therefore yields
// `base` unchanged, while "check_interval_hours": -1 fails as_u32 and fails the whole decode.
tl::expected<Settings, std::string> settings_from_json(const Json& value, const Settings& base) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Settings s = base;
  auto decoded = json::first_fault({
      json::read_member(value, "theme", json::as_string, s.theme, json::Presence::optional),
      json::read_member(value, "language", json::as_string, s.language, json::Presence::optional),
      json::read_member(value, "install_dir", json::as_string, s.install_dir,
                        json::Presence::optional),
      json::read_member(value, "auto_update", json::as_bool, s.auto_update,
                        json::Presence::optional),
      json::read_member(value, "notifications", json::as_bool, s.notifications,
                        json::Presence::optional),
      json::read_member(value, "channel", json::as_string, s.channel, json::Presence::optional),
      json::read_member(value, "launch_at_login", json::as_bool, s.launch_at_login,
                        json::Presence::optional),
      json::read_member(value, "run_in_background", json::as_bool, s.run_in_background,
                        json::Presence::optional),
      json::read_member(value, "check_interval_hours", json::as_u32, s.check_interval_hours,
                        json::Presence::optional),
      json::read_member(value, "keep_previous", optional_bool, s.keep_previous,
                        json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return s;
}

}  // namespace state
}  // namespace kavelo
