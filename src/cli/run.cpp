/*
 * Connects the subcommands to the core client. Run loads the catalog and the installed registry in
 * a normalised shape, prints failures, and wraps install-like calls so an InstallWatch knows which
 * product is under way. InstallWatch takes its mutex in every member so the Ctrl-C path can read
 * it while the install call blocks. install_work marks the product before the call and clears it
 * afterwards. find_product and has_update read the catalog shape that catalog() guarantees.
 */
#include "cli/run.hpp"

#include "cli/json_read.hpp"
#include "release/version.hpp"

namespace kavelo::cli {

// Starting an install re-arms cancelling, so each install can be cancelled once.
void InstallWatch::start(std::string product_id) {
  std::lock_guard lock(mutex_);
  product_ = std::move(product_id);
  cancel_sent_ = false;
}

void InstallWatch::stop() {
  std::lock_guard lock(mutex_);
  product_.reset();
}

// The check and the setting of cancel_sent_ happen under one lock, so of two quick Ctrl-C presses
// only the first gets the product and the second gets nullopt.
std::optional<std::string> InstallWatch::take_for_cancel() {
  std::lock_guard lock(mutex_);
  if (!product_ || cancel_sent_) return std::nullopt;
  cancel_sent_ = true;
  return product_;
}

// In JSON mode the error object is printed whatever its status. Otherwise a cancellation prints
// only the cancelled phase text instead of an error message.
ExitStatus Run::fail(const Json& error) {
  const ExitStatus status = status_of(error);
  if (out.json()) {
    out.value(Json{{"error", error}});
  } else if (status != cancelled) {
    out.error(error_text(error));
  } else {
    out.line(std::string(out.texts()("phase.cancelled")));
  }
  return status;
}

// The status derived from the local error is discarded, and the caller's status is returned
// instead.
ExitStatus Run::fail_text(const std::string& text, ExitStatus status) {
  (void)fail(ApiError::local(text).to_json());
  return status;
}

command::Reply Run::catalog() {
  auto session = client.call("session");
  if (!session) return session;
  command::Reply loaded;
  // A static catalog is fetched as is. Otherwise the query is built from the session's os and arch
  // and the settings' channel, and a failure of any of these calls is returned at once.
  if (text_of(*session, "mode") == "static") {
    loaded = client.call("static_catalog");
  } else {
    auto settings = client.call("get_settings");
    if (!settings) return settings;
    const std::string path = "/v1/catalog?os=" + text_of(*session, "os") +
                             "&arch=" + text_of(*session, "arch") +
                             "&channel=" + text_of(*settings, "channel");
    loaded = client.call("api", {{"method", "GET"}, {"path", path}});
  }
  if (!loaded) return loaded;
  // This lets later readers index products without checks: a non-object reply becomes an empty
  // object, and a missing or non-array "products" becomes an empty array.
  if (!loaded->is_object()) loaded = Json::object();
  if (!(*loaded)["products"].is_array()) (*loaded)["products"] = Json::array();
  // A stale catalog warns with the first ten characters of expires_at, or with the undated warning
  // when that field is empty. The cached-catalog note appears only when the catalog is not stale
  // and "online" is false. A missing "online" defaults to true, so it gives no note.
  if (flag_of(*loaded, "stale", false)) {
    const std::string expiry = text_of(*loaded, "expires_at");
    if (expiry.empty()) {
      out.warning(out.texts()("warning.stale_undated"));
    } else {
      out.warning(out.texts().format("warning.stale", {expiry.substr(0, 10)}));
    }
  } else if (!flag_of(*loaded, "online", true)) {
    out.warning(out.texts()("note.cached_catalog"));
  }
  return loaded;
}

command::Reply Run::installed() {
  auto reply = client.call("installed");
  // A successful reply that is not an object becomes an empty registry. Failures are returned
  // unchanged.
  if (reply && !reply->is_object()) return Json::object();
  return reply;
}

command::Reply Run::install_work(const std::string& product_id, const std::string& command,
                                 Json args) {
  // stop runs as soon as the call returns, so a Ctrl-C after that finds nothing to cancel.
  // out.settle() then runs before the reply is handed back.
  installs.start(product_id);
  auto reply = client.call(command, std::move(args));
  installs.stop();
  out.settle();
  return reply;
}

// Scans linearly, and the first product whose id matches wins. A missing or non-array "products"
// gives null.
const Json* find_product(const Json& catalog, const std::string& id) {
  auto products = catalog.find("products");
  if (products == catalog.end() || !products->is_array()) return nullptr;
  for (const Json& product : *products) {
    if (text_of(product, "id") == id) return &product;
  }
  return nullptr;
}

// There is no update when the product is absent, has no release, or the release version is empty.
// Otherwise compare_versions must rank the available version strictly above the installed record's
// version.
bool has_update(const Json* product, const Json& record) {
  if (product == nullptr || !product->is_object()) return false;
  auto release = product->find("release");
  if (release == product->end()) return false;
  const std::string available = text_of(*release, "version");
  return !available.empty() &&
         installer::compare_versions(available, text_of(record, "version")) > 0;
}

}  // namespace kavelo::cli
