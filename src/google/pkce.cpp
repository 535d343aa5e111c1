/*
 * Builds the pieces of an OAuth sign-in with PKCE and reads the query that comes back. It makes
 * random verifier and state values from OpenSSL, the S256 challenge, the loopback redirect URI and
 * the authorization URL. Outgoing values go through form_encode. Incoming ones go through
 * percent_decode_form and then lossy_utf8, so a decoded byte that is not valid UTF-8 never reaches
 * the caller's map as it is.
 */
#include "google/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "common/base64.hpp"
#include "common/text.hpp"

namespace kavelo::google {
namespace {

// -1 marks a byte that is not a hexadecimal digit in either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string random_b64(int count) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * 16);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL's generator only fails when the system cannot seed it at all; a sign-in
    // without unpredictable values must not go ahead.
    std::abort();
  }
  // Six bits of each 16 bytes are fixed by the version and variant marks, so the verifier carries
  // 244 random bits and the state 122.
  for (std::size_t uuid = 0; uuid < bytes.size(); uuid += 16) {
    bytes[uuid + 6] = static_cast<unsigned char>((bytes[uuid + 6] & 0x0F) | 0x40);  // version 4
    bytes[uuid + 8] = static_cast<unsigned char>((bytes[uuid + 8] & 0x3F) | 0x80);  // variant
  }
  return base64::encode_url(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  // `size` receives the digest length, 32 for SHA-256, and only that many bytes are encoded.
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::string redirect_uri(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble then low, in uppercase hex: '/' (0x2F) gives "%2F".
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0xF]);
    }
  }
  return out;
}

std::string authorization_url(std::string_view client_id, std::string_view redirect,
                              std::string_view challenge, std::string_view state) {
  const std::array<std::pair<std::string_view, std::string_view>, 8> members = {{
      {"client_id", client_id},
      {"redirect_uri", redirect},
      {"response_type", "code"},
      {"scope", "openid email profile"},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"state", state},
      {"prompt", "select_account"},
  }};
  std::string url(authorization_endpoint);
  // The first member follows '?' and each later one '&'; names are encoded too, and all eight pass
  // through unchanged.
  char separator = '?';
  for (const auto& [name, value] : members) {
    url += separator;
    url += form_encode(name);
    url += '=';
    url += form_encode(value);
    separator = '&';
  }
  return url;
}

std::map<std::string, std::string> query_members(std::string_view target) {
  std::map<std::string, std::string> members;
  auto question = target.find('?');
  if (question == std::string_view::npos) return members;
  std::string_view query = target.substr(question + 1);
  // The fragment is dropped before splitting, so "/?code=a%2Fb&state=x#top" gives code "a/b" and
  // state "x".
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces from "&&" or a trailing "&" are skipped; a piece without '=' gives its name
    // with an empty value.
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // Decoding comes after splitting, so an encoded "%26" or "%3D" stays inside its value instead
    // of splitting it.
    std::string name = text::lossy_utf8(percent_decode_form(piece.substr(0, eq)));
    std::string value = eq == std::string_view::npos
                            ? std::string()
                            : text::lossy_utf8(percent_decode_form(piece.substr(eq + 1)));
    members.emplace(std::move(name), std::move(value));  // keeps the first of each name
  }
  return members;
}

}  // namespace kavelo::google
