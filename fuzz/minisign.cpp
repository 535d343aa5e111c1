// The launcher update's signature: line 1 the Base64 text of a minisign public-key file,
// line 2 the package bytes, the rest the signature file. A key that was read writes back as a
// key file that reads the same; a signature that verifies stops verifying when one package
// byte or the trusted comment changes.
#include <string>

#include "background/minisign.hpp"
#include "common/base64.hpp"
#include "fuzz_support.hpp"

using namespace kavelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::pieces(fuzz::as_text(data, size), 3);
  const std::string_view key_file = input[0];
  const std::string_view package = input[1];
  const std::string_view signature_file = input[2];

  const auto key = background::parse_minisign_key(key_file);
  if (!key) return 0;
  std::string raw = "Ed";
  raw.append(key->id.begin(), key->id.end());
  raw.append(key->key.begin(), key->key.end());
  const auto again = background::parse_minisign_key(
      base64::encode("untrusted comment: minisign public key\n" + base64::encode(raw) + "\n"));
  fuzz::require(again && again->id == key->id && again->key == key->key,
                "a key writes back as a key file that reads the same");

  if (!background::verify_minisign(*key, package, signature_file)) return 0;
  std::string changed(package);
  if (changed.empty()) {
    changed = "!";
  } else {
    changed[changed.size() / 2] ^= 1;
  }
  fuzz::require(!background::verify_minisign(*key, changed, signature_file),
                "a signature covers every package byte");

  constexpr std::string_view trusted = "\ntrusted comment: ";
  if (auto at = signature_file.find(trusted); at != std::string_view::npos) {
    std::string other_comment(signature_file);
    other_comment.insert(at + trusted.size(), "!");
    fuzz::require(!background::verify_minisign(*key, package, other_comment),
                  "the global signature covers the trusted comment");
  }
  return 0;
}
