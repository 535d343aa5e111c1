#include "api/api.hpp"
#include "api/commands.hpp"
#include "app/args.hpp"
#include "state/files.hpp"

namespace kavelo::api::commands {

app::Reply pass_through(const app::Call& call, app::Context& context) {
  auto method = app::args::string(call, "method");
  if (!method) return tl::unexpected(method.error());
  auto path = app::args::string(call, "path");
  if (!path) return tl::unexpected(path.error());
  std::optional<Json> body = app::args::any(call, "body");
  if (body && body->is_null()) body.reset();

  // Sign-in, sign-out and password resets have commands of their own that keep the session.
  if (path->starts_with("/v1/auth/")) return app::fail_local("use the dedicated command");

  auto reply = api::call(context.api, *method, *path, body);
  if (!reply) return app::fail(reply.error());

  if (*method == "PATCH" && *path == "/v1/me") {
    Local local = state::read_json<Local>(state::local_file);
    local.profile = nullptr;
    if (reply->is_object()) {
      if (auto user = reply->find("user"); user != reply->end()) local.profile = *user;
    }
    if (auto written = state::write_json(state::local_file, local); !written) {
      return app::fail_local(written.error());
    }
  }
  return std::move(*reply);
}

}  // namespace kavelo::api::commands
