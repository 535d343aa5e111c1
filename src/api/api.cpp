/*
 * Sends requests to the API server. call checks the path and method, then builds an HTTP request
 * to the configured base URL. The request carries the session's bearer token and a compact JSON
 * body, and goes out through the shared HTTP client. A send failure becomes the offline error.
 * Otherwise the body is parsed only when the reply is complete: statuses below 400 return it, and
 * other statuses become an ApiError built from its "error" and "message" members. A 401 outside
 * login drops the session's token. device_info builds the device object for sign-in from
 * local.json and the computer name.
 */
#include "api/api.hpp"

#include <algorithm>
#include <cctype>

#include "common/identity.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "state/files.hpp"

namespace kavelo::api {
namespace {

// The limit counts characters, not bytes; first_chars applies it, so a long name is cut on a
// character boundary.
constexpr std::size_t max_computer_name_chars = 80;

// Each text byte is lowered and compared with the needle, which must already be lowercase; for
// example "%2E" matches "%2e".
bool contains_without_case(std::string_view text, std::string_view lower_needle) {
  auto it =
      std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

// Besides the literal rules, the path must mean to every server what it says, so that a
// refused prefix cannot be reached another way: no empty or "." segment (servers and the
// HTTP client fold them away), no encoded dot, slash or backslash, no backslash, and no
// control character or space anywhere (a NUL would cut the URL short).
bool valid_path(std::string_view path) {
  // The ".." and "://" checks cover the whole path, query included, so "/v1/a?x=.." is refused as
  // well.
  if (path.size() < 4 || !path.starts_with("/v1/") || path.find("..") != std::string_view::npos ||
      path.find("://") != std::string_view::npos) {
    return false;
  }
  // Bytes 0x00 to 0x20 and 0x7f are refused anywhere; bytes from 0x80 up, as in UTF-8, pass.
  if (std::any_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
      })) {
    return false;
  }
  // The backslash, encoded-character and segment rules apply only before the first "?" or "#", so
  // a query may hold %2F or a backslash.
  const std::string_view segments = path.substr(0, path.find_first_of("?#"));
  if (segments.find('\\') != std::string_view::npos) return false;
  for (std::string_view encoded : {"%2e", "%2f", "%5c"}) {
    if (contains_without_case(segments, encoded)) return false;
  }
  // Walks the segments after the leading slash. For example, "/v1//x" gives "v1" and then an empty
  // segment that is not last, so it is refused.
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = segments.find('/', start);
    const std::string_view segment = segments.substr(start, end - start);
    const bool last = end == std::string_view::npos;
    // Only the final segment may be empty: "/v1/items/" names a collection.
    if ((segment.empty() && !last) || segment == ".") return false;
    if (last) return true;
    start = end + 1;
  }
}

// An HTTP method token: one or more of the token characters.
bool valid_method(std::string_view method) {
  // Letters and digits must also be below 0x80, so isalnum cannot accept letters from a locale.
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || extra.find(c) != std::string_view::npos;
  });
}

ApiError error_reply(long status, const Json& body) {
  // The defaults stand when the body is not an object or a member is not a string. The status is
  // narrowed to 16 bits.
  ApiError error{static_cast<std::uint16_t>(status), "error", "Request failed."};
  if (body.is_object()) {
    if (auto it = body.find("error"); it != body.end() && it->is_string()) {
      error.code = it->get<std::string>();
    }
    if (auto it = body.find("message"); it != body.end() && it->is_string()) {
      error.message = it->get<std::string>();
    }
  }
  return error;
}

}  // namespace

std::string api_url() {
  // KAVELO_API overrides default_api_url. Trailing slashes are stripped so that appending a path
  // starting with "/" gives one slash.
  auto configured = text::env_utf8("KAVELO_API");
  return text::without_trailing_slashes(configured ? *configured : default_api_url);
}

ApiError offline() {
  return {0, "offline", "Server is unreachable."};
}

tl::expected<Json, ApiError> call(Session& session, std::string_view method, std::string_view path,
                                  const std::optional<Json>& body) {
  if (!valid_path(path)) return tl::unexpected(ApiError::local("invalid api path"));
  if (!valid_method(method)) return tl::unexpected(ApiError::local("bad method"));

  net::HttpRequest request{.method = std::string(method),
                           .url = api_url() + std::string(path),
                           .timeout = session.request_limit};
  // The token is read once, so the value sent is also the value passed to forget_token on a 401.
  const std::optional<std::string> token = session.token();
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  if (body) {
    // A body that compact refuses, such as one holding invalid UTF-8, fails locally before
    // anything is sent.
    auto text = json::compact(*body);
    if (!text) return tl::unexpected(ApiError::local(text.error()));
    request.body = std::move(*text);
    request.headers.emplace_back("Content-Type", "application/json");
  }

  auto reply = net::client().send(request);
  // Every send failure, whatever its cause, is reported as offline with status 0.
  if (!reply) return tl::unexpected(offline());

  Json value = nullptr;
  // An incomplete or unparsable body leaves value null. A success then returns null, and an error
  // falls back to the default code and message.
  if (reply->complete) {
    if (auto parsed = json::parse(reply->body)) value = std::move(*parsed);
  }
  if (reply->status < 400) return value;
  // A 401 from the login path leaves the token alone. Elsewhere the sent token is forgotten, or,
  // when none was sent, the stored one is cleared.
  if (reply->status == 401 && path != "/v1/auth/login") {
    if (token) {
      session.forget_token(*token);
    } else {
      (void)session.set_token(std::nullopt);
    }
  }
  return tl::unexpected(error_reply(reply->status, value));
}

Json device_info(platform::System& system) {
  const Local local = state::read_json<Local>(state::local_file);
  std::string name = "Computer";
  // A name that is missing, invalid UTF-8 or blank after trimming leaves "Computer"; for example,
  // "  Desk  " is sent as "Desk".
  if (auto found = system.computer_name(); found && text::is_valid_utf8(*found)) {
    std::string_view trimmed = text::trim(*found);
    if (!trimmed.empty()) name = text::first_chars(trimmed, max_computer_name_chars);
  }
  Json device = Json::object();
  device["arch"] = identity::arch;
  // The id after_auth stored from the server, or null when local.json holds none.
  device["id"] = local.device_id ? Json(*local.device_id) : Json(nullptr);
  device["name"] = name;
  device["os"] = identity::os;
  return device;
}

}  // namespace kavelo::api
