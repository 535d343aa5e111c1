/*
 * Decodes a release manifest and its parts from parsed JSON, then checks a decoded manifest
 * against this launcher. Each *_from_json first requires an object, then reads its members into a
 * default-built struct through json::read_member and returns the fault that json::first_fault
 * reports. Nested members reuse the smaller decoders, and nullable wraps those whose value may be
 * null. parse_manifest joins strict parsing to decoding and prefixes any error, and
 * verify_manifest applies the content rules only to a manifest that has already decoded.
 */
#include "release/manifest.hpp"

#include <algorithm>

#include "common/identity.hpp"
#include "common/record_decoding.hpp"
#include "release/names.hpp"
#include "release/version.hpp"

namespace kavelo::installer {
namespace {

using Fault = tl::unexpected<std::string>;

// An optional record member of `Known`: absent or null is nothing.
template <typename Decode>
auto nullable(Decode decode) {
  // The returned decoder's value type is derived from what `decode` returns, so
  // nullable(remote_file_from_json) yields expected<optional<RemoteFile>, string>.
  return [decode](const Json& value)
             -> tl::expected<std::optional<typename decltype(decode(value))::value_type>,
                             std::string> {
    using T = typename decltype(decode(value))::value_type;
    // A JSON null becomes an empty optional without calling `decode`; any other value must decode,
    // and its fault is passed on unchanged.
    if (value.is_null()) return std::optional<T>();
    auto decoded = decode(value);
    if (!decoded) return Fault(decoded.error());
    return std::optional<T>(std::move(*decoded));
  };
}

// Accepts exactly 64 hexadecimal digits in either letter case, so a 63- or 65-character text, or
// one containing "g", fails.
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

tl::expected<Package, std::string> package_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Package package;
  // Every read_member call in the braced list runs before first_fault sees the results, so all
  // members are attempted even after one of them has failed.
  auto decoded = json::first_fault({
      json::read_member(value, "format", json::as_string, package.format),
      json::read_member(value, "sha256", json::as_string, package.sha256),
      json::read_member(value, "size", json::as_u64, package.size),
  });
  if (!decoded) return Fault(decoded.error());
  return package;
}

tl::expected<InstallSpec, std::string> install_spec_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  InstallSpec install;
  auto decoded = json::first_fault({
      json::read_member(value, "apps", json::as_strings, install.apps),
      json::read_member(value, "launch", json::as_string, install.launch),
  });
  if (!decoded) return Fault(decoded.error());
  return install;
}

tl::expected<RemoteFile, std::string> remote_file_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  RemoteFile file;
  auto decoded = json::first_fault({
      json::read_member(value, "url", json::as_string, file.url),
      json::read_member(value, "sha256", json::as_string, file.sha256),
      json::read_member(value, "size", json::as_u64, file.size),
  });
  if (!decoded) return Fault(decoded.error());
  return file;
}

tl::expected<Patch, std::string> patch_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Patch patch;
  auto decoded = json::first_fault({
      json::read_member(value, "from", json::as_string, patch.from),
      json::read_member(value, "url", json::as_string, patch.url),
      json::read_member(value, "sha256", json::as_string, patch.sha256),
      json::read_member(value, "size", json::as_u64, patch.size),
  });
  if (!decoded) return Fault(decoded.error());
  return patch;
}

namespace {

// Decoding stops at the first patch that fails, and its error is returned without the patch's
// position in the array.
tl::expected<std::vector<Patch>, std::string> patches_from_json(const Json& value) {
  if (!value.is_array()) {
    return Fault("invalid type: " + json::describe(value) + ", expected a sequence");
  }
  std::vector<Patch> patches;
  patches.reserve(value.size());
  for (const Json& item : value) {
    auto patch = patch_from_json(item);
    if (!patch) return Fault(patch.error());
    patches.push_back(std::move(*patch));
  }
  return patches;
}

}  // namespace

tl::expected<Manifest, std::string> manifest_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Manifest m;
  // "data", "files" and "patches" are read with Presence::optional, so Manifest's defaults stand
  // when they are absent; of these, only "files" also accepts null, through nullable.
  auto decoded = json::first_fault({
      json::read_member(value, "product_id", json::as_string, m.product_id),
      json::read_member(value, "version", json::as_string, m.version),
      json::read_member(value, "channel", json::as_string, m.channel),
      json::read_member(value, "os", json::as_string, m.os),
      json::read_member(value, "arch", json::as_string, m.arch),
      json::read_member(value, "package", package_from_json, m.package),
      json::read_member(value, "install", install_spec_from_json, m.install),
      json::read_member(value, "data", state::data_from_json, m.data, json::Presence::optional),
      json::read_member(value, "min_launcher", json::as_string, m.min_launcher),
      json::read_member(value, "files", nullable(remote_file_from_json), m.files,
                        json::Presence::optional),
      json::read_member(value, "patches", patches_from_json, m.patches, json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return m;
}

tl::expected<Known, std::string> known_from_json(const Json& value) {
  if (auto object = json::expect_object(value); !object) return Fault(object.error());
  Known known;
  // Both optional members go through nullable, so a null leaves the optional empty, as an absent
  // member does.
  auto decoded = json::first_fault({
      json::read_member(value, "id", json::as_string, known.id),
      json::read_member(value, "install", nullable(install_spec_from_json), known.install,
                        json::Presence::optional),
      json::read_member(value, "data", nullable(state::data_from_json), known.data,
                        json::Presence::optional),
  });
  if (!decoded) return Fault(decoded.error());
  return known;
}

tl::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  // A parse failure never reaches manifest_from_json, and faults from both steps get the same
  // "manifest: " prefix.
  auto value = json::parse_strict(text);
  if (!value) return Fault("manifest: " + value.error());
  auto manifest = manifest_from_json(*value);
  if (!manifest) return Fault("manifest: " + manifest.error());
  return std::move(*manifest);
}

tl::expected<void, std::string> verify_manifest(const Manifest& m, std::string_view product_id) {
  // The checks run in a fixed order and the first failure decides the message, so a manifest for
  // another product is reported as such even if its hashes are also malformed.
  if (m.product_id != product_id) return Fault("manifest is for another product");
  if (m.os != identity::os) return Fault("package does not match this system");
  // "universal" passes on any processor; any other arch must equal this launcher's.
  if (m.arch != identity::arch && m.arch != "universal") {
    return Fault("package does not match this system");
  }
  // Only a negative comparison rejects; zero and positive results both pass, and the message names
  // the required version.
  if (compare_versions(identity::version, m.min_launcher) < 0) {
    return Fault("This version needs KAVELO " + m.min_launcher +
                 " or newer. Update the launcher first.");
  }
  // Only the form of each hash is checked here, not whether any download matches it; the file
  // list's hash is checked only when the manifest has one.
  if (!is_hex_digest(m.package.sha256)) return Fault("bad hash");
  if (m.files && !is_hex_digest(m.files->sha256)) return Fault("bad hash");
  if (!std::all_of(m.patches.begin(), m.patches.end(),
                   [](const Patch& patch) { return is_hex_digest(patch.sha256); })) {
    return Fault("bad hash");
  }
  const auto& apps = m.install.apps;
  // Fails on an empty app list, on any name that safe_name rejects, or on a launch entry that is
  // not among the apps; for example, apps {"Notes.app"} with launch "Editor.app" fails.
  if (apps.empty() || !std::all_of(apps.begin(), apps.end(), safe_name) ||
      std::find(apps.begin(), apps.end(), m.install.launch) == apps.end()) {
    return Fault("manifest has invalid install entries");
  }
  if (!safe_data(m.data)) return Fault("manifest has invalid data entries");
  return {};
}

}  // namespace kavelo::installer
