/*
 * Sets up the loopback test server. Control routes go straight to httplib handlers. Every other
 * method and path goes through handle, which records the request, applies the first matching
 * scripted rule, then tries the router and finally the origin files. Binding and serving are
 * separate steps, so a caller can learn the port before blocking in serve, or use start to serve
 * on a thread of its own.
 */
#include "server/test_server.hpp"

#include <chrono>

#include "server/accounts.hpp"
#include "server/script.hpp"

namespace kavelo::testing {
namespace {

using Json = nlohmann::ordered_json;

void add_control_routes(httplib::Server& server, TestServer& test_server, Script& script) {
  server.Post("/__script", [&script](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions yields a discarded value for bad JSON. replace rejects it as not
    // an array, so bad input gets a 400 rather than an exception.
    Json rules = Json::parse(req.body, nullptr, false);
    if (auto error = script.replace(rules)) {
      res.status = 400;
      res.set_content(*error, "text/plain");
      return;
    }
    res.status = 204;
  });
  server.Get("/__requests", [&script](const httplib::Request&, httplib::Response& res) {
    res.set_content(script.requests().dump(), "application/json");
  });
  server.Post("/__reset", [&test_server](const httplib::Request&, httplib::Response& res) {
    test_server.reset();
    res.status = 204;
  });
}

}  // namespace

TestServer::TestServer()
    : accounts_(std::make_unique<Accounts>()), script_(std::make_unique<Script>()) {
  // Control routes are registered before the ".*" patterns, and httplib tries patterns in
  // registration order. That is why /__script and the other control routes never reach handle and
  // are neither recorded nor scripted.
  add_control_routes(server_, *this, *script_);
  accounts_->add_routes(router_);
  // Installation and usage reports: recorded like every request, answered with no content.
  auto accepted = [](const httplib::Request&, httplib::Response& res) { res.status = 204; };
  router_.add("POST", "/v1/installations", accepted);
  router_.add("POST", "/v1/usage", accepted);
  // Everything else goes through handle(), which sees each request with its body.
  auto any = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", any);
  server_.Post(".*", any);
  server_.Put(".*", any);
  server_.Patch(".*", any);
  server_.Delete(".*", any);
  server_.Options(".*", any);
}

// Records the request, applies the first scripted rule for it, then its normal route.
void TestServer::handle(const httplib::Request& req, httplib::Response& res) {
  script_->record(req);
  FileFault fault;
  if (auto rule = script_->take(req.method, req.path)) {
    // The fault reaches files_.serve only when the rule falls through to the normal routes; a rule
    // that answers never uses it.
    fault = rule->fault;
    // A delay runs before every other effect. For example, delay_ms 500 with drop true waits and
    // then drops, and delay_ms alone just postpones the normal route.
    if (rule->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delay_ms));
    if (rule->drop) {
      // Returns without filling the response; the socket is already shut down, so the client sees
      // the connection close.
      drop_connection(port_, req.remote_port);
      return;
    }
    if (rule->redirect) {
      res.set_redirect(*rule->redirect);
      return;
    }
    // Precedence is drop, then redirect, then status and body. The status defaults to 200 when
    // only a body is given, and a status without a body sends an empty reply.
    if (rule->answers()) {
      res.status = rule->status.value_or(200);
      if (rule->body) res.set_content(*rule->body, rule->content_type.c_str());
      return;
    }
  }
  // Router routes win over files, so a file named like an account path is never served. A request
  // that matches no route and no file gets 404.
  if (const Handler* route = router_.find(req.method, req.path)) {
    (*route)(req, res);
  } else if (!files_.serve(req, res, fault)) {
    res.status = 404;
  }
}

TestServer::~TestServer() {
  stop();
}

int TestServer::bind(int port) {
  if (port == 0) {
    // bind_to_any_port reports the chosen port, or -1 on failure, which gives bind the same
    // contract for both branches.
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return port_;
}

void TestServer::serve() {
  server_.listen_after_bind();
}

int TestServer::start(int port) {
  if (bind(port) < 0) return -1;
  thread_ = std::thread([this] { serve(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void TestServer::stop() {
  server_.stop();
  // Also run by the destructor. joinable covers serve running on the caller's thread, or start
  // never having been called.
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::serve_files(const std::filesystem::path& root) {
  files_.set_root(root);
}

void TestServer::script(const Json& rules) {
  // In-process callers get an exception where the control route answers 400.
  if (auto error = script_->replace(rules)) throw std::invalid_argument(*error);
}

Json TestServer::requests() const {
  return script_->requests();
}

void TestServer::reset() {
  // The files root and the bound port survive a reset; only rules, requests and accounts are
  // forgotten.
  script_->clear();
  accounts_->clear();
}

}  // namespace kavelo::testing
