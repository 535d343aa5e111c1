#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "server/files.hpp"
#include "server/router.hpp"

namespace kavelo::testing {

class Accounts;
class Script;

// The account server and catalog origin on loopback for tests: in-memory accounts speaking the
// launcher's server contract, static origin files, scriptable per test, recording every request
// it receives.
//
// Control routes (never recorded, never scripted):
//   POST /__script    a JSON array of rules that replaces the current script (see script.hpp)
//   GET  /__requests  the requests received so far, oldest first
//   POST /__reset     forgets rules, requests and accounts
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Binds 127.0.0.1 (port 0: any free port) and serves on a thread of its own. Returns the
  // port, or -1 when it cannot bind.
  int start(int port = 0);
  // Serves on the calling thread until stop(). Bind first with bind().
  int bind(int port = 0);
  void serve();
  void stop();

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;

  // Serves the files below `root` for GET requests that no other route answers: the catalog
  // origin and package downloads.
  void serve_files(const std::filesystem::path& root);

  // The same operations as the control routes, for tests in the same process.
  void script(const nlohmann::ordered_json& rules);
  nlohmann::ordered_json requests() const;
  void reset();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  Router router_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Script> script_;
  OriginFiles files_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace kavelo::testing
