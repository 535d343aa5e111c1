/*
 * Handles the account commands. Each command reads its string arguments from the call, builds a
 * JSON body and posts it to an /v1/auth path through api::call. Register and login go through
 * sign_in, which passes the server's reply to after_auth. after_auth stores the token in the
 * session, rewrites the device id and profile in local.json, and answers with the user. Logout
 * clears both the token and the profile even when the request fails. Argument errors return
 * unchanged, API failures become command::fail replies, and local failures become local errors.
 */
#include "api/account.hpp"

#include "api/api.hpp"
#include "api/commands.hpp"
#include "command/args.hpp"
#include "state/files.hpp"

namespace kavelo::api {
namespace {

// A successful body becomes the reply as it is, and an ApiError becomes a command failure.
command::Reply to_reply(tl::expected<Json, ApiError> result) {
  if (!result) return command::fail(result.error());
  return std::move(*result);
}

// Gives null when the value is not an object or lacks the member, so callers only need to test the
// member's type.
Json member_or_null(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? Json(nullptr) : *it;
}

// Sends a sign-in request and keeps its session.
command::Reply sign_in(command::Context& context, std::string_view path, const Json& body) {
  auto reply = call(context.api, "POST", path, body);
  // A failed request returns before after_auth, so the session token and local.json keep their
  // earlier contents.
  if (!reply) return command::fail(reply.error());
  return to_reply(after_auth(context.api, *reply));
}

}  // namespace

tl::expected<Json, ApiError> after_auth(Session& session, const Json& reply) {
  const Json token = member_or_null(reply, "token");
  // The token must be a string that usable_token accepts. Anything else fails before the session
  // or local.json is touched.
  if (!token.is_string() || !usable_token(token.get_ref<const std::string&>())) {
    return tl::unexpected(ApiError::local("no token"));
  }
  // The token is stored before local.json is read. If a later step fails, the new token stays set
  // while the error is returned.
  if (auto stored = session.set_token(token.get<std::string>()); !stored) {
    return tl::unexpected(ApiError::local(stored.error()));
  }
  Local local = state::read_json<Local>(state::local_file);
  const Json device_id = member_or_null(reply, "device_id");
  // A missing or non-string device_id clears the stored id instead of keeping the earlier one.
  local.device_id =
      device_id.is_string() ? std::optional(device_id.get<std::string>()) : std::nullopt;
  // The profile is whatever the server put under "user", or null when the reply has none.
  local.profile = member_or_null(reply, "user");
  if (auto written = state::write_json(state::local_file, local); !written) {
    return tl::unexpected(ApiError::local(written.error()));
  }
  Json answer = Json::object();
  answer["user"] = local.profile;
  return answer;
}

namespace commands {

// Request bodies are written with their members in ascending name order.

command::Reply register_account(const command::Call& call, command::Context& context) {
  auto email = command::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  auto name = command::args::string(call, "name");
  if (!name) return tl::unexpected(name.error());
  auto password = command::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["device"] = device_info(context.platform.system);
  body["email"] = *email;
  body["name"] = *name;
  body["password"] = *password;
  return sign_in(context, "/v1/auth/register", body);
}

command::Reply login(const command::Call& call, command::Context& context) {
  auto email = command::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  auto password = command::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["device"] = device_info(context.platform.system);
  body["email"] = *email;
  body["password"] = *password;
  return sign_in(context, "/v1/auth/login", body);
}

command::Reply logout(const command::Call&, command::Context& context) {
  // The server is told when it can be reached; signing out works offline all the same.
  (void)api::call(context.api, "POST", "/v1/auth/logout", Json::object());
  // The token is cleared first. If that fails, the command returns before local.json is read or
  // written.
  if (auto removed = context.api.set_token(std::nullopt); !removed) {
    return command::fail_local(removed.error());
  }
  Local local = state::read_json<Local>(state::local_file);
  // Only the profile is cleared; the stored device id stays for later sign-ins, which send it
  // through device_info.
  local.profile = nullptr;
  if (auto written = state::write_json(state::local_file, local); !written) {
    return command::fail_local(written.error());
  }
  // A successful logout replies with null.
  return nullptr;
}

command::Reply forgot_password(const command::Call& call, command::Context& context) {
  auto email = command::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  Json body = Json::object();
  body["email"] = *email;
  // The server's answer is passed back as the reply, and an error becomes a command failure.
  return to_reply(api::call(context.api, "POST", "/v1/auth/password/forgot", body));
}

command::Reply reset_password(const command::Call& call, command::Context& context) {
  auto token = command::args::string(call, "token");
  if (!token) return tl::unexpected(token.error());
  auto password = command::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["password"] = *password;
  body["token"] = *token;
  return to_reply(api::call(context.api, "POST", "/v1/auth/password/reset", body));
}

}  // namespace commands
}  // namespace kavelo::api
