#include "app/commands.hpp"

#include "api/api.hpp"
#include "api/session.hpp"
#include "catalog/origin.hpp"
#include "common/identity.hpp"
#include "state/files.hpp"

namespace kavelo::app::commands {

command::Reply session(const command::Call&, command::Context& context) {
  const Local local = state::read_json<Local>(state::local_file);
  const bool static_mode = catalog::static_mode();
  // Static mode needs no account; in server mode a stored token is what signed in means.
  const bool signed_in = static_mode || context.api.token().has_value();
  Json reply = Json::object();
  reply["api_url"] = api::api_url();
  reply["arch"] = identity::arch;
  reply["device_id"] = local.device_id ? Json(*local.device_id) : Json(nullptr);
  reply["launcher_version"] = identity::version;
  reply["mode"] = static_mode ? "static" : "server";
  reply["os"] = identity::os;
  reply["profile"] = local.profile;
  reply["signed_in"] = signed_in;
  return reply;
}

}  // namespace kavelo::app::commands
