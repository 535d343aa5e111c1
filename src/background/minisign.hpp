#pragma once

#include <array>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::background {

// A minisign public key: its 8-byte id and the Ed25519 key.
struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The key from the Base64 text of a minisign public-key file (a comment line, then the Base64
// of "Ed", the id and the key). Surrounding white space is ignored.
tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file);

// Checks `data` against the text of a minisign signature file: the key id must match, the
// signature must verify over the data ("Ed") or over its BLAKE2b-512 digest ("ED"), and the
// global signature must verify over the signature and the trusted comment.
tl::expected<void, std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                                std::string_view signature_file);

}  // namespace kavelo::background
