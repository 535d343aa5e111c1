/*
 * Does the release-key work on OpenSSL Ed25519 keys and builds signed release objects. A secret
 * key is the raw 32-byte seed, stored as base64 with a line feed. private_key turns that seed back
 * into an OpenSSL key each time it is used for signing or for deriving the public key. release
 * checks the names, hashes the package and each patch, can write the file list beside the package,
 * and signs the compact text of the manifest. That text is placed as a string in the returned
 * object, so the signed bytes are carried as they are. with_expiry rewrites a catalog so that its
 * expiry falls within what is signed afterwards.
 */
#include "signing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "common/base64.hpp"
#include "common/rfc3339.hpp"
#include "common/text.hpp"
#include "common/tree_removal.hpp"
#include "platform/linux/image_extract.hpp"
#include "release/digest.hpp"
#include "release/file_list.hpp"
#include "release/names.hpp"
#include "state/files.hpp"

namespace kavelo::sign {
namespace {

constexpr std::size_t seed_bytes = 32;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Fault = tl::unexpected<std::string>;

tl::expected<Key, std::string> private_key(std::string_view seed) {
  if (seed.size() != seed_bytes) return Fault("a secret key is 32 bytes");
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          EVP_PKEY_free);
  if (!key) return Fault("cannot use the secret key");
  return key;
}

// Uses a single write: a short write is reported with EIO. `flags` chooses between O_EXCL and
// O_TRUNC, and `mode` applies only when the file is created.
tl::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                               std::string_view bytes, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return Fault(path.string() + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // errno is saved before close can change it. A failed close is reported even when the write
  // succeeded.
  int error = errno;
  bool closed = ::close(fd) == 0;
  if (n != static_cast<ssize_t>(bytes.size()) || !closed) {
    return Fault(path.string() + ": " + std::strerror(n < 0 ? error : EIO));
  }
  return {};
}

}  // namespace

tl::expected<std::string, std::string> new_seed() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return Fault("cannot generate a key");
  std::string seed(seed_bytes, '\0');
  std::size_t length = seed.size();
  // The seed is read back out of a freshly generated key, and its length must come out at exactly
  // 32 bytes.
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &length) != 1 ||
      length != seed_bytes) {
    return Fault("cannot generate a key");
  }
  return seed;
}

tl::expected<std::string, std::string> public_key_of(std::string_view seed) {
  auto key = private_key(seed);
  if (!key) return Fault(key.error());
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), reinterpret_cast<unsigned char*>(raw.data()),
                                  &length) != 1) {
    return Fault("cannot derive the public key");
  }
  return raw;
}

tl::expected<std::string, std::string> sign(std::string_view seed, std::string_view bytes) {
  auto key = private_key(seed);
  if (!key) return Fault(key.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 is signed in one shot: the init takes no digest, and EVP_DigestSign receives the whole
  // message at once.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    return Fault("cannot sign");
  }
  return signature;
}

tl::expected<std::string, std::string> signature_text(std::string_view seed,
                                                      std::string_view bytes) {
  // Encodes only on success; an error passes through unchanged.
  return sign(seed, bytes).map(base64::encode);
}

tl::expected<std::string, std::string> read_secret(const std::filesystem::path& path) {
  auto text = state::read_file(path, 4096);
  if (!text) return Fault(path.string() + ": cannot read the secret key");
  // Trimming lets the line feed written by keygen, or other surrounding whitespace, be present in
  // the file.
  auto seed = base64::decode(text::trim(*text));
  if (!seed || seed->size() != seed_bytes) {
    return Fault(path.string() + ": not a secret key (base64 of 32 bytes)");
  }
  return std::move(*seed);
}

tl::expected<void, std::string> keygen(const std::filesystem::path& secret,
                                       const std::filesystem::path& public_key) {
  // The seed and public key are both made before any file is written. If the public file then
  // fails, the new secret file stays in place.
  auto seed = new_seed();
  if (!seed) return Fault(seed.error());
  auto raw_public = public_key_of(*seed);
  if (!raw_public) return Fault(raw_public.error());
  // O_EXCL: an existing secret is never replaced, not even by a race.
  auto stored = write_new_file(secret, base64::encode(*seed) + "\n", O_EXCL, 0600);
  if (!stored) return stored;
  // Unlike the secret, an existing public file is replaced.
  return write_new_file(public_key, base64::encode(*raw_public) + "\n", O_TRUNC, 0644);
}

namespace {

// The list's URL: the package URL with its last path segment replaced.
std::string list_url(const std::string& package_url, const std::string& list_name) {
  const auto slash = package_url.rfind('/');
  return slash == std::string::npos ? list_name : package_url.substr(0, slash + 1) + list_name;
}

// Lists the bundles of the package's image, extracted into a temporary folder that goes again.
tl::expected<std::string, std::string> image_list_text(const std::filesystem::path& package,
                                                       const std::vector<std::string>& apps) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelo-sign-XXXXXX").string();
  // mkdtemp replaces the Xs in place, so `pattern` then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) return Fault(std::string(std::strerror(errno)));
  const std::filesystem::path folder = pattern;
  auto extracted = platform::linux_desktop::extract_image(package, folder);
  // The bundles are listed only if extraction succeeded. The folder is removed either way, and the
  // result of removing it is ignored.
  auto text = extracted ? file_list_text(folder, apps) : Fault(extracted.error());
  (void)files::remove_tree(folder);
  if (!text) return Fault(package.string() + ": " + text.error());
  return text;
}

}  // namespace

tl::expected<std::string, std::string> file_list_text(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& apps) {
  std::map<std::string, std::filesystem::path> bundles;
  // Each bundle is keyed by its app name under `folder`.
  for (const std::string& app : apps) bundles.emplace(app, folder / app);
  auto list = installer::list_bundles(bundles);
  if (!list) return Fault(list.error());
  return installer::file_list_text(*list);
}

tl::expected<Json, std::string> release(std::string_view seed, const std::filesystem::path& package,
                                        const ReleaseOptions& o) {
  // An empty --apps fails here too, since --launch cannot be one of no apps.
  if (o.apps.empty() || std::find(o.apps.begin(), o.apps.end(), o.launch) == o.apps.end()) {
    return Fault("--launch must name one of --apps");
  }
  for (const auto& name : o.apps) {
    if (!installer::safe_name(name)) return Fault("unsafe app name: " + name);
  }
  for (const auto& name : o.app_support) {
    if (!installer::safe_name(name)) return Fault("unsafe app support name: " + name);
  }
  for (const auto& domain : o.preferences) {
    if (!installer::safe_preference_domain(domain)) {
      return Fault("not a preference domain: " + domain);
    }
  }
  std::error_code error;
  // The size and hash are of the package file as it is now, so it must not change after this
  // command.
  const auto size = std::filesystem::file_size(package, error);
  if (error) return Fault(package.string() + ": " + error.message());
  auto sha256 = installer::sha256_file(package);
  if (!sha256) return Fault(package.string() + ": " + sha256.error());

  Json manifest = Json::object();
  manifest["product_id"] = o.product_id;
  manifest["version"] = o.version;
  manifest["channel"] = o.channel;
  manifest["os"] = o.os;
  manifest["arch"] = o.arch;
  manifest["package"] = {{"format", o.format}, {"sha256", *sha256}, {"size", size}};
  manifest["install"] = {{"apps", o.apps}, {"launch", o.launch}};
  manifest["data"] = {{"app_support", o.app_support}, {"preferences", o.preferences}};
  manifest["min_launcher"] = o.min_launcher;
  if (!o.patches.empty()) {
    Json patches = Json::array();
    for (const PatchOption& patch : o.patches) {
      const auto patch_size = std::filesystem::file_size(patch.file, error);
      if (error) return Fault(patch.file.string() + ": " + error.message());
      auto patch_sha256 = installer::sha256_file(patch.file);
      if (!patch_sha256) return Fault(patch.file.string() + ": " + patch_sha256.error());
      // Each patch entry records the size and SHA-256 of its local file, while the URL is the one
      // given on the command line.
      patches.push_back({{"from", patch.from},
                         {"url", patch.url},
                         {"sha256", *patch_sha256},
                         {"size", patch_size}});
    }
    manifest["patches"] = std::move(patches);
  }
  if (o.file_list) {
    auto text =
        o.bundles.empty() ? image_list_text(package, o.apps) : file_list_text(o.bundles, o.apps);
    if (!text) return Fault(text.error());
    // For example, "out/app-1.2.dmg" gives "out/app-1.2.files.json" beside the package.
    const std::string name = package.stem().string() + ".files.json";
    const std::filesystem::path target = package.parent_path() / name;
    if (auto written = state::replace_file(target, *text); !written) {
      return Fault(target.string() + ": " + written.error());
    }
    // The hash and size are of the exact text just written, which is what the URL will serve.
    manifest["files"] = {{"url", list_url(o.url, name)},
                         {"sha256", installer::sha256_bytes(*text)},
                         {"size", text->size()}};
  }
  // The compact text is what gets signed, and it is stored below as a string, so a reader checks
  // the signature against those bytes without serialising anything again.
  auto manifest_text = json::compact(manifest);
  if (!manifest_text) return Fault(manifest_text.error());
  auto signature = signature_text(seed, *manifest_text);
  if (!signature) return Fault(signature.error());

  // These outer fields sit outside the signature. They let a reader pick a release before checking
  // its manifest.
  Json out = Json::object();
  out["os"] = o.os;
  out["arch"] = o.arch;
  out["channel"] = o.channel;
  out["version"] = o.version;
  out["size_bytes"] = size;
  out["url"] = o.url;
  out["manifest"] = *manifest_text;
  out["signature"] = *signature;
  return out;
}

tl::expected<std::string, std::string> with_expiry(std::string_view catalog,
                                                   std::int64_t expires_at) {
  // Strict parsing and the object check stop anything but a JSON object from being given an expiry
  // and signed.
  auto value = json::parse_strict(catalog);
  if (!value) return Fault("not a JSON catalog: " + value.error());
  if (!value->is_object()) return Fault("the catalog is not a JSON object");
  (*value)["expires_at"] = rfc3339::format_utc(expires_at);
  return json::pretty(*value);
}

}  // namespace kavelo::sign
