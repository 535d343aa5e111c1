/*
 * Checks Ed25519 signatures with OpenSSL. The public key and the signature arrive as base64 text,
 * are trimmed and decoded, and are checked for their raw lengths. The key is then loaded as a raw
 * Ed25519 public key and the whole message is verified in one call. verify_release_sig runs the
 * same check with the key text built into the program.
 */
#include "release/signature.hpp"

#include <openssl/evp.h>

#include <memory>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace kavelo::installer {
namespace {

// Raw Ed25519 sizes are a 32-byte public key and a 64-byte signature; any other decoded length is
// refused before OpenSSL sees it.
constexpr std::size_t key_bytes = 32;
constexpr std::size_t signature_bytes = 64;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string_view release_public_key() {
  // The line feed added here is removed again by the trim in verify_signature.
  return KAVELO_RELEASE_PUBLIC_KEY "\n";
}

tl::expected<void, std::string> verify_release_sig(std::string_view signed_bytes,
                                                   std::string_view signature) {
  return verify_signature(release_public_key(), signed_bytes, signature);
}

tl::expected<void, std::string> verify_signature(std::string_view public_key,
                                                 std::string_view signed_bytes,
                                                 std::string_view signature) {
  auto key_raw = base64::decode(text::trim(public_key));
  if (!key_raw) return tl::unexpected(key_raw.error());
  if (key_raw->size() != key_bytes) return tl::unexpected(std::string("bad key"));

  auto sig_raw = base64::decode(text::trim(signature));
  if (!sig_raw || sig_raw->size() != signature_bytes) {
    return tl::unexpected(std::string("bad signature"));
  }

  // OpenSSL takes any 32 bytes here and rejects a key that is not a curve point when it
  // verifies, so such a key reads as a signature that does not hold.
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(key_raw->data()),
                                      key_raw->size()),
          EVP_PKEY_free);
  if (!key) return tl::unexpected(std::string("bad key"));
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signs the message itself, so no digest is named here and the check must be the
  // one-shot EVP_DigestVerify below.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return tl::unexpected(std::string("signature invalid"));
  }
  int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(sig_raw->data()), sig_raw->size(),
      reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size());
  if (verified != 1) return tl::unexpected(std::string("signature invalid"));
  return {};
}

}  // namespace kavelo::installer
