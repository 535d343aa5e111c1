#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.hpp"
#include "state/records.hpp"

namespace kavelo::installer {

// The downloadable file of a release.
struct Package {
  std::string format;  // only "dmg" can be placed on this platform
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;

  bool operator==(const Package&) const = default;
};

// A file a release points to beside its package, such as its file list. The URL is resolved
// like the package's.
struct RemoteFile {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;

  bool operator==(const RemoteFile&) const = default;
};

// A patch that turns the installed release `from` into this one.
struct Patch {
  std::string from;
  std::string url;
  std::string sha256;  // 64 hexadecimal digits, either case
  std::uint64_t size = 0;

  bool operator==(const Patch&) const = default;
};

// What a package installs: bundle names placed in the install directory, and the one opened
// to start the product.
struct InstallSpec {
  std::vector<std::string> apps;
  std::string launch;

  bool operator==(const InstallSpec&) const = default;
};

// The signed release manifest.
struct Manifest {
  std::string product_id;
  std::string version;
  std::string channel;
  std::string os;
  std::string arch;
  Package package;
  InstallSpec install;
  DataSpec data;  // absent: both lists empty
  std::string min_launcher;
  std::optional<RemoteFile> files;  // the signed file list; absent in older releases
  std::vector<Patch> patches;       // absent: none

  bool operator==(const Manifest&) const = default;
};

// A catalog product as the interface describes it when asking which products are present.
struct Known {
  std::string id;
  std::optional<InstallSpec> install;
  std::optional<DataSpec> data;

  bool operator==(const Known&) const = default;
};

// Strict decodings: wrong types and missing required members fail with a text naming the
// member; unknown members are ignored.
tl::expected<Package, std::string> package_from_json(const Json& value);
tl::expected<InstallSpec, std::string> install_spec_from_json(const Json& value);
tl::expected<RemoteFile, std::string> remote_file_from_json(const Json& value);
tl::expected<Patch, std::string> patch_from_json(const Json& value);
tl::expected<Manifest, std::string> manifest_from_json(const Json& value);
tl::expected<Known, std::string> known_from_json(const Json& value);

// The manifest text of a release: exactly one JSON value, no member named twice. Fails with
// "manifest: " followed by the parser's or decoder's message.
tl::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The rules a verified manifest must meet before anything is downloaded, first failure wins:
// the product, this system and processor, the launcher version, the hash form (of the package,
// the file list and each patch), the install entries and the data entries.
tl::expected<void, std::string> verify_manifest(const Manifest& manifest,
                                                std::string_view product_id);

}  // namespace kavelo::installer
