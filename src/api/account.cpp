#include "api/account.hpp"

#include "api/api.hpp"
#include "api/commands.hpp"
#include "app/args.hpp"
#include "state/files.hpp"

namespace kavelo::api {
namespace {

app::Reply to_reply(tl::expected<Json, ApiError> result) {
  if (!result) return app::fail(result.error());
  return std::move(*result);
}

Json member_or_null(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? Json(nullptr) : *it;
}

// Sends a sign-in request and keeps its session.
app::Reply sign_in(app::Context& context, std::string_view path, const Json& body) {
  auto reply = call(context.api, "POST", path, body);
  if (!reply) return app::fail(reply.error());
  return to_reply(after_auth(context.api, *reply));
}

}  // namespace

tl::expected<Json, ApiError> after_auth(Session& session, const Json& reply) {
  const Json token = member_or_null(reply, "token");
  if (!token.is_string()) return tl::unexpected(ApiError::local("no token"));
  if (auto stored = session.set_token(token.get<std::string>()); !stored) {
    return tl::unexpected(ApiError::local(stored.error()));
  }
  Local local = state::read_json<Local>(state::local_file);
  const Json device_id = member_or_null(reply, "device_id");
  local.device_id =
      device_id.is_string() ? std::optional(device_id.get<std::string>()) : std::nullopt;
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

app::Reply register_account(const app::Call& call, app::Context& context) {
  auto email = app::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  auto name = app::args::string(call, "name");
  if (!name) return tl::unexpected(name.error());
  auto password = app::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["device"] = device_info(context.platform.system);
  body["email"] = *email;
  body["name"] = *name;
  body["password"] = *password;
  return sign_in(context, "/v1/auth/register", body);
}

app::Reply login(const app::Call& call, app::Context& context) {
  auto email = app::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  auto password = app::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["device"] = device_info(context.platform.system);
  body["email"] = *email;
  body["password"] = *password;
  return sign_in(context, "/v1/auth/login", body);
}

app::Reply logout(const app::Call&, app::Context& context) {
  // The server is told when it can be reached; signing out works offline all the same.
  (void)api::call(context.api, "POST", "/v1/auth/logout", Json::object());
  if (auto removed = context.api.set_token(std::nullopt); !removed) {
    return app::fail_local(removed.error());
  }
  Local local = state::read_json<Local>(state::local_file);
  local.profile = nullptr;
  if (auto written = state::write_json(state::local_file, local); !written) {
    return app::fail_local(written.error());
  }
  return nullptr;
}

app::Reply forgot_password(const app::Call& call, app::Context& context) {
  auto email = app::args::string(call, "email");
  if (!email) return tl::unexpected(email.error());
  Json body = Json::object();
  body["email"] = *email;
  return to_reply(api::call(context.api, "POST", "/v1/auth/password/forgot", body));
}

app::Reply reset_password(const app::Call& call, app::Context& context) {
  auto token = app::args::string(call, "token");
  if (!token) return tl::unexpected(token.error());
  auto password = app::args::string(call, "password");
  if (!password) return tl::unexpected(password.error());
  Json body = Json::object();
  body["password"] = *password;
  body["token"] = *token;
  return to_reply(api::call(context.api, "POST", "/v1/auth/password/reset", body));
}

}  // namespace commands
}  // namespace kavelo::api
