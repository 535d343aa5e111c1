/*
 * Serves a signed catalog to tests over HTTP. dev_seed loads the development key once, and
 * dev_signature signs exact bytes with it. CatalogOrigin keeps the served text, its signature, a
 * status and a delay behind one mutex. A test thread can therefore change them while server
 * threads answer. The path and Authorization header of every request are recorded for later
 * checks.
 */
#include "support/catalog_origin.hpp"

#include <thread>

#include "signing.hpp"
#include "state/files.hpp"

namespace kavelo::testing {

std::string dev_seed() {
  // The key is read once per process; if reading throws, the static stays uninitialised and the
  // next call tries again.
  static const std::string seed = [] {
    auto read = sign::read_secret(KAVELO_DEV_KEY_PATH);
    if (!read) throw std::runtime_error(read.error());
    return *read;
  }();
  return seed;
}

std::string dev_signature(std::string_view bytes) {
  auto text = sign::signature_text(dev_seed(), bytes);
  if (!text) throw std::runtime_error(text.error());
  return *text + "\n";
}

void CatalogOrigin::mount(httplib::Server& server, const std::string& prefix) {
  auto route = [this](bool signature) {
    // The request is recorded before the delay, so a test can see it arrive while its reply is
    // still held back; a missing Authorization header is recorded as an empty string.
    return [this, signature](const httplib::Request& req, httplib::Response& res) {
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(lock_);
        paths_.push_back(req.path);
        authorizations_.push_back(req.get_header_value("Authorization"));
        delay = delay_;
      }
      // Sleeping outside the lock lets other requests and the setters go on. Status and text are
      // read only after the sleep, so a change made during the delay decides this reply.
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(lock_);
      if (status_ != 200) {
        // A failing status gets an empty body.
        res.status = status_;
        return;
      }
      res.set_content(signature ? signature_ : text_,
                      signature ? "text/plain" : "application/json");
    };
  };
  server.Get(prefix + "/catalog.json", route(false));
  server.Get(prefix + "/catalog.json.sig", route(true));
}

void CatalogOrigin::publish(const Json& catalog) {
  // The signature covers these exact bytes, indentation included, so the served text must match
  // them byte for byte.
  std::string text = catalog.dump(2);
  serve(text, dev_signature(text));
}

void CatalogOrigin::serve(std::string text, std::string signature) {
  std::lock_guard lock(lock_);
  text_ = std::move(text);
  signature_ = std::move(signature);
}

void CatalogOrigin::set_status(int status) {
  std::lock_guard lock(lock_);
  status_ = status;
}

void CatalogOrigin::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(lock_);
  delay_ = delay;
}

std::string CatalogOrigin::text() const {
  std::lock_guard lock(lock_);
  return text_;
}

std::vector<std::string> CatalogOrigin::paths() const {
  std::lock_guard lock(lock_);
  return paths_;
}

std::vector<std::string> CatalogOrigin::authorizations() const {
  std::lock_guard lock(lock_);
  return authorizations_;
}

Json sample_catalog(const std::string& generated_at, const std::string& product_name) {
  Json release = {{"os", "macos"},
                  {"arch", "arm64"},
                  {"channel", "stable"},
                  {"version", "1.2.0"},
                  {"size_bytes", 1000},
                  {"changelog", "Fixes"},
                  {"published_at", "2026-11-30"},
                  {"url", "pkg/alpha-1.2.0.dmg"},
                  {"manifest", "{}"},
                  {"signature", "AA=="}};
  Json product = {{"id", "alpha"},
                  {"name", product_name},
                  {"tagline", "The first"},
                  {"icon_url", "icons/alpha.png"},
                  {"history", Json::array({{{"version", "1.2.0"}, {"notes", "Fixes"}}})},
                  {"releases", Json::array({release})}};
  return {{"generated_at", generated_at},
          {"products", Json::array({product})},
          {"launcher", {{"history", Json::array()}}},
          {"support", {{"email", "help@example.com"}}}};
}

}  // namespace kavelo::testing
