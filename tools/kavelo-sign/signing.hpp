#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.hpp"

// The maker's side of the release key: key pairs, detached signatures and release objects.
// The launcher itself only verifies (release/signature.hpp).
namespace kavelo::sign {

// A secret key is the 32-byte Ed25519 seed.
tl::expected<std::string, std::string> new_seed();
tl::expected<std::string, std::string> public_key_of(std::string_view seed);

// The 64-byte Ed25519 signature of `bytes`.
tl::expected<std::string, std::string> sign(std::string_view seed, std::string_view bytes);

// The text of a signature file or a release's "signature": standard base64 of the signature.
tl::expected<std::string, std::string> signature_text(std::string_view seed,
                                                      std::string_view bytes);

// Reads a secret file (standard base64 of the seed and a line feed).
tl::expected<std::string, std::string> read_secret(const std::filesystem::path& path);

// Writes a new key pair: the secret file with mode 0600, refusing to replace an existing
// one, then the public file (base64 of the public key and a line feed).
tl::expected<void, std::string> keygen(const std::filesystem::path& secret,
                                       const std::filesystem::path& public_key);

// A patch the release lists: from version `from`, served at `url`, made into `file`.
struct PatchOption {
  std::string from;
  std::string url;
  std::filesystem::path file;
};

// The catalog text with its top-level "expires_at" set (replaced where it was, else added
// last) to `expires_at` Unix seconds in RFC 3339 UTC; pretty-printed with two spaces.
tl::expected<std::string, std::string> with_expiry(std::string_view catalog,
                                                   std::int64_t expires_at);

struct ReleaseOptions {
  std::string url;
  std::string product_id;
  std::string version;
  std::string channel;
  std::vector<std::string> apps;
  std::string launch;
  std::string os = "macos";
  std::string arch = "arm64";
  std::vector<std::string> app_support;
  std::vector<std::string> preferences;
  std::string min_launcher = "0.0.0";
  std::string format = "dmg";
  std::vector<PatchOption> patches;
  // The release's file list: written beside the package as "<package stem>.files.json" and
  // named by the manifest's "files", its URL the package URL's folder joined with that name.
  bool file_list = true;
  // The folder holding the package's bundles as packed; empty: the package's image is
  // extracted into a temporary folder and listed.
  std::filesystem::path bundles;
};

// The file list of the given bundles of `folder`, in its canonical text.
tl::expected<std::string, std::string> file_list_text(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& apps);

// A release object for a catalog's "releases": its manifest names the package's size and
// SHA-256 and, unless turned off, the file list's, computed here, and is signed with `seed`.
tl::expected<Json, std::string> release(std::string_view seed, const std::filesystem::path& package,
                                        const ReleaseOptions& options);

}  // namespace kavelo::sign
