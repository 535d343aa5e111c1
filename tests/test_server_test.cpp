/*
 * Drives an in-process test server over plain HTTP. A rule without a path is refused, and a
 * one-time rule answers once before the route's usual reply returns. Ordinary requests are logged
 * with method, path, headers and body, and a reset empties that log.
 */
#include <httplib.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "server/test_server.hpp"

namespace kavelo {
namespace {

// The control routes other test programs (and browser tests) drive the server with.
TEST(TestServer, IsScriptedAndReadThroughItsControlRoutes) {
  testing::TestServer server;
  ASSERT_GT(server.start(), 0);
  httplib::Client client("127.0.0.1", server.port());

  // The rule has no path, so the server refuses it with 400.
  auto refused = client.Post("/__script", R"([{"status": 500}])", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  auto scripted = client.Post("/__script",
                              R"([{"path": "/health", "times": 1, "status": 503, "body": "busy"}])",
                              "application/json");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 204);
  EXPECT_EQ(client.Get("/health")->status, 503);
  EXPECT_EQ(client.Get("/health")->status, 200);  // the rule was used up

  httplib::Headers headers = {{"Authorization", "Bearer x"}};
  ASSERT_TRUE(client.Post("/v1/auth/login", headers, R"({"email": "no@one"})", "application/json"));
  Json requests = Json::parse(client.Get("/__requests")->body);
  // Three entries, the two health checks and the login, show that posts to the control routes are
  // not logged.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["method"], "POST");
  EXPECT_EQ(requests[2]["path"], "/v1/auth/login");
  // Headers are logged by name, so the bearer value sent with the login reads back as is.
  EXPECT_EQ(requests[2]["headers"]["Authorization"], "Bearer x");
  EXPECT_EQ(requests[2]["body"], R"({"email": "no@one"})");

  ASSERT_TRUE(client.Post("/__reset", "", "text/plain"));
  // The reset post leaves no entry of its own, since the log reads back empty.
  EXPECT_EQ(Json::parse(client.Get("/__requests")->body), Json::array());
}

}  // namespace
}  // namespace kavelo
