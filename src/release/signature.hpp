#pragma once

#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::installer {

// The trusted release key built into the launcher: standard base64 of a 32-byte Ed25519
// public key, with a line feed. It verifies release manifests and the catalog.
std::string_view release_public_key();

// Checks an Ed25519 signature (standard base64 of 64 bytes; white space around it is
// ignored) over `signed_bytes` with the trusted release key. Errors: "bad key", "bad
// signature", "signature invalid", or the decoder's text for a key that is not base64.
tl::expected<void, std::string> verify_release_sig(std::string_view signed_bytes,
                                                   std::string_view signature);

// The same check with another public key text, for the maker's tools.
tl::expected<void, std::string> verify_signature(std::string_view public_key,
                                                 std::string_view signed_bytes,
                                                 std::string_view signature);

}  // namespace kavelo::installer
