#include "api/api.hpp"

#include <algorithm>

#include "common/identity.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "state/files.hpp"

namespace kavelo::api {
namespace {

constexpr std::size_t max_computer_name_chars = 80;

bool valid_path(std::string_view path) {
  return path.size() >= 4 && path.starts_with("/v1/") &&
         path.find("..") == std::string_view::npos && path.find("://") == std::string_view::npos;
}

// An HTTP method token: one or more of the token characters.
bool valid_method(std::string_view method) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || extra.find(c) != std::string_view::npos;
  });
}

ApiError error_reply(long status, const Json& body) {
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
  if (auto token = session.token()) {
    request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  if (body) {
    auto text = json::compact(*body);
    if (!text) return tl::unexpected(ApiError::local(text.error()));
    request.body = std::move(*text);
    request.headers.emplace_back("Content-Type", "application/json");
  }

  auto reply = net::client().send(request);
  if (!reply) return tl::unexpected(offline());

  Json value = nullptr;
  if (reply->complete) {
    if (auto parsed = json::parse(reply->body)) value = std::move(*parsed);
  }
  if (reply->status < 400) return value;
  if (reply->status == 401 && path != "/v1/auth/login") (void)session.set_token(std::nullopt);
  return tl::unexpected(error_reply(reply->status, value));
}

Json device_info(platform::System& system) {
  const Local local = state::read_json<Local>(state::local_file);
  std::string name = "Computer";
  if (auto found = system.computer_name(); found && text::is_valid_utf8(*found)) {
    std::string_view trimmed = text::trim(*found);
    if (!trimmed.empty()) name = text::first_chars(trimmed, max_computer_name_chars);
  }
  Json device = Json::object();
  device["arch"] = identity::arch;
  device["id"] = local.device_id ? Json(*local.device_id) : Json(nullptr);
  device["name"] = name;
  device["os"] = identity::os;
  return device;
}

}  // namespace kavelo::api
