/*
 * Starts the test server as a child process serving `origin` and reads its port from the first
 * line it prints. It then points the home's catalog and API variables at that address; `requests`
 * and `script` reach the server's control routes over plain HTTP.
 */
#include "support/origin_server.hpp"

#include <chrono>

#include <httplib.h>

#include <gtest/gtest.h>

namespace kavelo::testing {

using namespace std::chrono_literals;

OriginServer::OriginServer(TempHome& home, const std::filesystem::path& origin)
    : process_({KAVELO_TEST_SERVER_PATH, "--origin", origin.string()}) {
  // The server's first line is the port it listens on.
  auto line = process_.read_line(60s);
  EXPECT_TRUE(line) << "kavelo-test-server did not start";
  // With no line within 60 seconds the test has already failed above, and the port stays 0.
  port_ = line ? std::stoi(*line) : 0;
  url_ = "http://127.0.0.1:" + std::to_string(port_);
  home.set_env("KAVELO_CATALOG", url_);
  home.set_env("KAVELO_API", url_);
}

Json OriginServer::requests() const {
  httplib::Client client("127.0.0.1", port_);
  auto got = client.Get("/__requests");
  // A failed request gives an empty array instead of throwing.
  return got ? Json::parse(got->body) : Json::array();
}

void OriginServer::script(const Json& rules) const {
  httplib::Client client("127.0.0.1", port_);
  client.Post("/__script", rules.dump(), "application/json");
}

}  // namespace kavelo::testing
