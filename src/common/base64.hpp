#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

// Standard base64 (RFC 4648 alphabet, with padding), through OpenSSL.
namespace kavelo::base64 {

std::string encode(std::string_view bytes);

// The URL-safe alphabet ("-" and "_") without padding.
std::string encode_url(std::string_view bytes);

// Strict: the whole text must be base64 in groups of four, "=" only as padding at the end,
// and the bits the padding leaves unused must be zero.
// White space is not skipped; callers trim what they allow.
tl::expected<std::string, std::string> decode(std::string_view text);

}  // namespace kavelo::base64
