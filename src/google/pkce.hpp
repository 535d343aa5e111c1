#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavelo::google {

inline constexpr std::string_view authorization_endpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";

// `count` fresh random version-4 UUIDs, their 16-byte forms one after the other, in URL-safe
// Base64 without padding: 2 give the 43-character code verifier, 1 the 22-character state.
std::string random_b64(int count);

// SHA-256 of the verifier's text in URL-safe Base64 without padding (method "S256").
std::string code_challenge(std::string_view verifier);

// "http://127.0.0.1:<port>/".
std::string redirect_uri(std::uint16_t port);

// Google's authorization page with its eight query members in their fixed order.
std::string authorization_url(std::string_view client_id, std::string_view redirect,
                              std::string_view challenge, std::string_view state);

// application/x-www-form-urlencoded: a space becomes "+", bytes other than letters,
// digits and "*-._" become %XX.
std::string form_encode(std::string_view text);

// The query of a request target (after "?", before "#"), form-decoded; the first member of
// each name counts. Invalid UTF-8 in names or values is replaced by U+FFFD.
std::map<std::string, std::string> query_members(std::string_view target);

}  // namespace kavelo::google
