/*
 * Parses minisign public keys and verifies minisign signature files with OpenSSL's Ed25519 and
 * BLAKE2b-512. Both formats are split into lines and their Base64 payloads decoded; fixed byte
 * offsets then pick out the algorithm, the key id and the key or signature. Verification checks
 * the key id, then the data signature, then the global signature over the trusted comment, and
 * fails at the first mismatch.
 */
#include "background/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace kavelo::background {
namespace {

// One trailing "\r" is stripped from each line. A final newline adds no empty line, but blank
// lines in the middle are kept, so "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const MinisignKey& key, const unsigned char* signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 in OpenSSL uses the one-shot DigestVerify with no digest named, hence the null digest
  // argument.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The signature is always 64 bytes; any OpenSSL failure counts as a mismatch.
  return EVP_DigestVerify(ctx.get(), signature, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

tl::expected<std::string, std::string> blake2b_512(std::string_view data) {
  unsigned char digest[64];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) {
    return tl::unexpected(std::string("BLAKE2b-512 unavailable"));
  }
  return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file) {
  auto file = base64::decode(text::trim(base64_key_file));
  if (!file) return tl::unexpected("update key is not Base64: " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2) return tl::unexpected(std::string("update key has no key line"));
  auto raw = base64::decode(text::trim(lines[1]));
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return tl::unexpected(std::string("update key is not a minisign Ed25519 key"));
  }
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

tl::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                std::string_view signature_file) {
  auto lines = lines_of(signature_file);
  if (lines.size() < 4) return tl::unexpected(std::string("signature file is incomplete"));
  auto raw = base64::decode(text::trim(lines[1]));
  // 74 bytes: the algorithm (2), the key id (8) and the Ed25519 signature (64).
  if (!raw || raw->size() != 74) return tl::unexpected(std::string("signature is unreadable"));
  std::string_view algorithm(raw->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return tl::unexpected("unknown signature algorithm " + std::string(algorithm));
  }
  // The key id is compared before any cryptography, so a package signed with another key gets its
  // own error.
  if (std::memcmp(raw->data() + 2, key.id.data(), 8) != 0) {
    return tl::unexpected(std::string("signature was made with another key"));
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  std::string digest;
  std::string_view message = data;
  // For "ED" the signature covers the 64-byte BLAKE2b-512 digest of the data rather than the data
  // itself.
  if (algorithm == "ED") {
    auto hashed = blake2b_512(data);
    if (!hashed) return tl::unexpected(hashed.error());
    digest = std::move(*hashed);
    message = digest;
  }
  if (!ed25519_verify(key, signature, message)) {
    return tl::unexpected(std::string("signature does not match the package"));
  }

  constexpr std::string_view trusted_prefix = "trusted comment: ";
  if (!lines[2].starts_with(trusted_prefix)) {
    return tl::unexpected(std::string("signature has no trusted comment"));
  }
  auto global = base64::decode(text::trim(lines[3]));
  if (!global || global->size() != 64) {
    return tl::unexpected(std::string("global signature is unreadable"));
  }
  // The global signature covers the 64 signature bytes followed by the comment text after the
  // prefix, which binds the trusted comment to this signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
  signed_comment += lines[2].substr(trusted_prefix.size());
  if (!ed25519_verify(key, reinterpret_cast<const unsigned char*>(global->data()),
                      signed_comment)) {
    return tl::unexpected(std::string("trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace kavelo::background
