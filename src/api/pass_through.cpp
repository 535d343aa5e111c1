/*
 * Forwards an interface call to the account server as a raw request and refuses the auth paths.
 * After a successful PATCH of /v1/me, it stores the reply's user as the local profile.
 */
#include "api/api.hpp"
#include "api/commands.hpp"
#include "command/args.hpp"
#include "state/files.hpp"

namespace kavelo::api::commands {

command::Reply pass_through(const command::Call& call, command::Context& context) {
  auto method = command::args::string(call, "method");
  if (!method) return tl::unexpected(method.error());
  auto path = command::args::string(call, "path");
  if (!path) return tl::unexpected(path.error());
  std::optional<Json> body = command::args::any(call, "body");
  // A JSON null body counts as none, so the request is sent without a body.
  if (body && body->is_null()) body.reset();

  // Sign-in, sign-out and password resets have commands of their own that keep the session.
  if (path->starts_with("/v1/auth/")) return command::fail_local("use the dedicated command");

  auto reply = api::call(context.api, *method, *path, body);
  if (!reply) return command::fail(reply.error());

  if (*method == "PATCH" && *path == "/v1/me") {
    Local local = state::read_json<Local>(state::local_file);
    // The profile is cleared first, so a reply without a "user" member leaves null instead of the
    // old profile.
    local.profile = nullptr;
    if (reply->is_object()) {
      if (auto user = reply->find("user"); user != reply->end()) local.profile = *user;
    }
    if (auto written = state::write_json(state::local_file, local); !written) {
      return command::fail_local(written.error());
    }
  }
  return std::move(*reply);
}

}  // namespace kavelo::api::commands
