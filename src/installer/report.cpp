/*
 * Reports an install or uninstall outcome to the server as a JSON body, and skips the call
 * entirely in static mode.
 */
#include "installer/report.hpp"

#include "api/api.hpp"
#include "catalog/origin.hpp"

namespace kavelo::installer {

void report(api::Session& session, std::string_view product_id,
            const std::optional<std::string>& version, std::string_view channel,
            std::string_view state, std::string_view action,
            const std::optional<std::string>& error) {
  if (catalog::static_mode()) return;
  // Members in ascending name order.
  Json body = Json::object();
  body["action"] = action;
  body["channel"] = channel;
  // An absent error or version is sent as JSON null rather than left out, so every body has all
  // six members.
  body["error"] = error ? Json(*error) : Json(nullptr);
  body["product_id"] = product_id;
  body["state"] = state;
  body["version"] = version ? Json(*version) : Json(nullptr);
  (void)api::call(session, "POST", "/v1/installations", body);
}

}  // namespace kavelo::installer
