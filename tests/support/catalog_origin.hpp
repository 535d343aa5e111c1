#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace kavelo::testing {

// The development secret key (tests/keys/dev.key) and signatures made with it, the way
// kavelo-sign makes them: standard base64 and a line feed.
std::string dev_seed();
std::string dev_signature(std::string_view bytes);

// A catalog origin that can be mounted on any httplib server: "catalog.json" and
// "catalog.json.sig" below `prefix`, with what each test needs to vary (a tampered byte, an
// older catalog, a failing status, a slow reply). Safe to change while the server runs.
class CatalogOrigin {
 public:
  void mount(httplib::Server& server, const std::string& prefix = "");

  // Serves the catalog as pretty JSON signed with the development key.
  void publish(const Json& catalog);
  // Serves exactly these two texts.
  void serve(std::string text, std::string signature);
  // Every reply answered with this status instead (200 restores the files).
  void set_status(int status);
  // Every reply waits this long first.
  void set_delay(std::chrono::milliseconds delay);

  std::string text() const;
  // Paths and Authorization headers of the requests so far.
  std::vector<std::string> paths() const;
  std::vector<std::string> authorizations() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
  std::string signature_;
  int status_ = 200;
  std::chrono::milliseconds delay_{0};
  std::vector<std::string> paths_;
  std::vector<std::string> authorizations_;
};

// A small catalog with one product and the given time stamp.
Json sample_catalog(const std::string& generated_at, const std::string& product_name = "Alpha");

}  // namespace kavelo::testing
