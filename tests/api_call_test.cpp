/*
 * Tests api::call, api::Session and api::device_info against a scripted loopback test server. The
 * fixture starts the server and points KAVELO_API at it, so every call goes to loopback. A fake
 * keychain backs the session token, and stored_token reads the keychain directly to tell the
 * stored copy from the session's cached one. The tests check four things: paths and methods are
 * refused before any traffic; statuses and bodies map to Json or ApiError; the token goes out as a
 * bearer header; and a 401 clears the token except on the sign-in path.
 */
#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/api.hpp"
#include "google/loopback.hpp"
#include "platform/fake/services.hpp"
#include "server/test_server.hpp"
#include "state/files.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so the keychain exists before the session binds to it.
class ApiCall : public testing::HomeTest {
 protected:
  testing::TestServer server;
  platform::fake::FakeKeychain keychain;
  api::Session session{keychain};

  void SetUp() override {
    // A non-positive port means the server never listened; ASSERT stops SetUp so no test runs
    // against a dead address.
    ASSERT_GT(server.start(), 0);
    // The trailing "/" is harmless because api_url strips every trailing slash, as the first test
    // checks.
    home.set_env("KAVELO_API", server.url("/"));
  }

  std::optional<std::string> stored_token() {
    // Looks up the exact entry the session writes, so a missing entry reads as nullopt rather than
    // an empty string.
    auto it = keychain.items.find({"cz.kavelo.launcher", "session"});
    if (it == keychain.items.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(ApiCall, BaseUrlComesFromTheEnvironmentWithoutTrailingSlashes) {
  // With the variable unset the default loopback base is used; with several trailing slashes, all
  // of them go, not just one.
  home.set_env("KAVELO_API", std::nullopt);
  EXPECT_EQ(api::api_url(), "http://127.0.0.1:4800");
  home.set_env("KAVELO_API", "https://api.example.test/base///");
  EXPECT_EQ(api::api_url(), "https://api.example.test/base");
}

// Every case must fail with a local error, and the request count checked at the end proves none
// reached the server.
TEST_F(ApiCall, RefusesBadPathsAndMethodsWithoutTraffic) {
  struct Case {
    const char* method;
    const char* path;
    const char* message;
  };
  // The paths cover empty segments, dot segments (also percent-encoded in either case), an encoded
  // slash or backslash, a raw backslash, CR LF, a space, a wrong version prefix, a missing leading
  // slash and a query holding a full URL. The methods are empty, spaced, CR LF-terminated or
  // non-ASCII.
  const std::array<Case, 19> cases = {{
      {"GET", "/v1", "invalid api path"},
      {"GET", "/v1//auth/login", "invalid api path"},
      {"GET", "/v1/me//", "invalid api path"},
      {"GET", "/v1/./auth/login", "invalid api path"},
      {"GET", "/v1/%2e%2e/admin", "invalid api path"},
      {"GET", "/v1/%2E./admin", "invalid api path"},
      {"GET", "/v1/auth%2Flogin", "invalid api path"},
      {"GET", "/v1/a%5c..%5cb", "invalid api path"},
      {"GET", "/v1/a\\b", "invalid api path"},
      {"GET", "/v1/me\r\nX-Injected: 1", "invalid api path"},
      {"GET", "/v1/me?q=a b", "invalid api path"},
      {"GET", "/v2/me", "invalid api path"},
      {"GET", "v1/me", "invalid api path"},
      {"GET", "/v1/../health", "invalid api path"},
      {"GET", "/v1/me?next=https://evil.test", "invalid api path"},
      {"", "/v1/me", "bad method"},
      {"GE T", "/v1/me", "bad method"},
      {"GET\r\n", "/v1/me", "bad method"},
      {"G\xC3\x89T", "/v1/me", "bad method"},
  }};
  for (const Case& c : cases) {
    // A body is passed so that refusal is shown to happen whatever the body.
    auto reply = api::call(session, c.method, c.path, Json::object());
    ASSERT_FALSE(reply) << c.path;
    EXPECT_EQ(reply.error(), ApiError::local(c.message)) << c.method << " " << c.path;
  }
  // A NUL would cut the address short without anyone noticing.
  using namespace std::string_view_literals;
  // The string_view literal keeps the NUL inside the length; as a const char* the path would
  // silently end at the NUL and look valid.
  EXPECT_EQ(api::call(session, "GET", "/v1/auth/\0/../me"sv, std::nullopt).error(),
            ApiError::local("invalid api path"));
  EXPECT_EQ(api::call(session, "GET", "/v1/me\0x"sv, std::nullopt).error(),
            ApiError::local("invalid api path"));
  // Zero recorded requests shows validation runs before any connection is opened.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ApiCall, OrdinaryPathsStillPass) {
  // These show that a trailing slash is accepted, that an encoded slash and a double slash are
  // allowed inside the query, and that dotted names are allowed as segments.
  const std::array<const char*, 4> paths = {"/v1/", "/v1/products/", "/v1/search?q=a%2Fb&x=1//2",
                                            "/v1/products/kavelo.notes/releases?channel=beta"};
  for (const char* path : paths) {
    auto reply = api::call(session, "GET", path, std::nullopt);
    // No rule is scripted for these paths, so a 404 from the server also counts; only that the
    // request went out matters.
    EXPECT_TRUE(reply || reply.error().status == 404) << path;
  }
  // One request per path proves none was refused locally.
  EXPECT_EQ(server.requests().size(), paths.size());
}

TEST_F(ApiCall, MapsEveryKindOfReply) {
  struct Case {
    const char* name;
    Json rule;
    tl::expected<Json, ApiError> expected;
  };
  const Json page = {{"error", "forbidden"}, {"message", "Not for you."}};
  // Success bodies that are not JSON become null. Error replies take "error" only when it is a
  // string, and otherwise the code "error". The message defaults to "Request failed." when absent,
  // and a non-object JSON body gets both defaults. A self-redirect, a dropped connection and a
  // late answer all become the offline error.
  const std::vector<Case> cases = {
      {"204 without body", {{"status", 204}}, Json(nullptr)},
      {"200 plain text", {{"status", 200}, {"body", "hello"}}, Json(nullptr)},
      {"200 JSON", {{"status", 200}, {"json", {{"a", 1}}}}, Json({{"a", 1}})},
      {"201 JSON array", {{"status", 201}, {"json", {1, 2}}}, Json({1, 2})},
      {"500 HTML",
       {{"status", 500}, {"body", "<html><body>Oops</body></html>"}, {"content_type", "text/html"}},
       tl::unexpected(ApiError{500, "error", "Request failed."})},
      {"403 with error and message",
       {{"status", 403}, {"json", page}},
       tl::unexpected(ApiError{403, "forbidden", "Not for you."})},
      {"409 with a numeric error",
       {{"status", 409}, {"json", {{"error", 7}, {"message", "Taken."}}}},
       tl::unexpected(ApiError{409, "error", "Taken."})},
      {"422 with only error",
       {{"status", 422}, {"json", {{"error", "invalid"}}}},
       tl::unexpected(ApiError{422, "invalid", "Request failed."})},
      {"404 with an empty body",
       {{"status", 404}},
       tl::unexpected(ApiError{404, "error", "Request failed."})},
      {"400 with a JSON string body",
       {{"status", 400}, {"json", "just text"}},
       tl::unexpected(ApiError{400, "error", "Request failed."})},
      {"redirect loop", {{"redirect", "/v1/thing"}}, tl::unexpected(api::offline())},
      {"connection dropped", {{"drop", true}}, tl::unexpected(api::offline())},
      {"answer after the limit",
       {{"delay_ms", 1500}, {"status", 200}},
       tl::unexpected(api::offline())},
  };
  // At 400 ms, the 1500 ms delayed answer falls past the limit and maps to offline; the other
  // rules answer at once.
  session.request_limit = 400ms;
  for (const Case& c : cases) {
    Json rule = c.rule;
    // Each case installs one rule for the same path the call requests, so the redirect rule points
    // back at itself.
    rule["path"] = "/v1/thing";
    server.script(Json::array({rule}));
    EXPECT_EQ(api::call(session, "GET", "/v1/thing", std::nullopt), c.expected) << c.name;
  }
}

TEST_F(ApiCall, FollowsARedirectToTheAnswer) {
  // Unlike the self-redirect case, this redirect leads to a second rule, and the call returns that
  // final JSON.
  server.script({{{"path", "/v1/old"}, {"redirect", "/v1/new"}},
                 {{"path", "/v1/new"}, {"json", {{"moved", true}}}}});
  EXPECT_EQ(api::call(session, "GET", "/v1/old", std::nullopt), Json({{"moved", true}}));
}

TEST_F(ApiCall, AStoppedServerIsOffline) {
  // Stopping first leaves nothing listening, so the connection itself fails and gives the offline
  // error with status 0.
  server.stop();
  auto reply = api::call(session, "POST", "/v1/auth/login", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (ApiError{0, "offline", "Server is unreachable."}));
}

TEST_F(ApiCall, SendsTheTokenAndTheJsonBody) {
  server.script({{{"path", "/v1/echo"}, {"status", 204}}});
  // Without a token or a body, the first request must carry neither Authorization nor
  // Content-Type.
  ASSERT_TRUE(api::call(session, "GET", "/v1/echo", std::nullopt));
  ASSERT_TRUE(session.set_token("secret-token"));
  // The body keeps insertion order ("b" before "a") and is sent compact, with "é" as raw UTF-8
  // rather than an escape.
  ASSERT_TRUE(api::call(session, "POST", "/v1/echo", Json({{"b", 2}, {"a", "é"}})));

  Json requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(requests[0]["headers"].contains("Content-Type"));
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer secret-token");
  EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(requests[1]["body"], R"({"b":2,"a":"é"})");
}

// The method goes out exactly as written, and a GET keeps its body: seen on a raw socket,
// since ordinary servers refuse unknown methods before any handler runs.
TEST_F(ApiCall, SendsTheMethodAsWrittenAndABodyWithAnyMethod) {
  // A raw listener records the request bytes exactly as sent.
  auto listener = google::LoopbackListener::open();
  ASSERT_TRUE(listener);
  home.set_env("KAVELO_API", "http://127.0.0.1:" + std::to_string(listener->port()));
  // Lowercase "patch" shows the method is not upper-cased; "GET" shows a GET still carries the
  // body.
  for (const char* method : {"patch", "GET"}) {
    std::string seen;
    // Accepts one connection and reads once, with 5 s deadlines, then replies with a fixed JSON
    // true. A failed accept or read leaves seen empty, so the checks below fail.
    std::thread raw([&] {
      auto connection = listener->accept(google::Clock::now() + 5s);
      if (!connection || !*connection) return;
      auto request = (*connection)->read_once(google::Clock::now() + 5s);
      if (request && *request) seen = **request;
      (*connection)->reply_and_close("HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\ntrue");
    });
    auto reply = api::call(session, method, "/v1/me", Json({{"name", "Eva"}}));
    // Joined before reading seen, because the thread writes it.
    raw.join();
    EXPECT_EQ(reply, Json(true)) << method;
    EXPECT_TRUE(seen.starts_with(std::string(method) + " /v1/me HTTP/1.1\r\n")) << seen;
    // The JSON body must directly follow the blank line that ends the headers.
    EXPECT_TRUE(seen.ends_with("\r\n\r\n{\"name\":\"Eva\"}")) << seen;
  }
}

TEST_F(ApiCall, A401ClearsTheTokenExceptOnTheSignInPath) {
  server.script({{{"path", "/v1/auth/login"},
                  {"status", 401},
                  {"json", {{"error", "invalid_credentials"}}}}});
  ASSERT_TRUE(session.set_token("kept"));
  // A 401 on the sign-in path is a wrong-credentials answer, so the stored token is kept both in
  // the session and in the keychain.
  auto login = api::call(session, "POST", "/v1/auth/login", Json::object());
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().code, "invalid_credentials");
  EXPECT_EQ(session.token(), "kept");
  EXPECT_EQ(stored_token(), "kept");

  auto me = api::call(session, "GET", "/v1/me", std::nullopt);  // the server does not know "kept"
  ASSERT_FALSE(me);
  // Outside the sign-in path the error becomes the fixed unauthenticated code and the "Sign in
  // again." message.
  EXPECT_EQ(me.error(), (ApiError{401, "unauthenticated", "Sign in again."}));
  // Both the cached copy and the keychain entry are gone.
  EXPECT_EQ(session.token(), std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(ApiCall, ARejectedTokenIsForgottenEvenWhenTheKeychainKeepsIt) {
  server.script({{{"path", "/v1/me"}, {"status", 401}}});
  ASSERT_TRUE(session.set_token("rejected"));
  // The keychain now refuses deletion, yet the session must still drop its cached token.
  keychain.fail_remove = true;
  EXPECT_EQ(api::call(session, "GET", "/v1/me", std::nullopt).error().status, 401);
  EXPECT_EQ(stored_token(), "rejected") << "the fake keychain refused the deletion";
  EXPECT_EQ(session.token(), std::nullopt);
  EXPECT_EQ(api::call(session, "GET", "/v1/me", std::nullopt).error().status, 401);
  // The second request is index 1; it goes out without a header, so the rejected token is not
  // reused.
  EXPECT_FALSE(server.requests()[1]["headers"].contains("Authorization"));

  // A new sign-in's token is used again.
  ASSERT_TRUE(session.set_token("fresh"));
  EXPECT_EQ(session.token(), "fresh");
}

TEST_F(ApiCall, ATokenThatIsNotVisibleAsciiIsNoToken) {
  // Each stored value has a control character, a space, DEL, a non-ASCII byte, or nothing at all.
  // All are treated as no token, whether read from the keychain or passed to set_token.
  for (const char* stored : {"tok\r\nX-Injected: 1", "tok en", "tok\x7f", "t\xC3\xA9", ""}) {
    // A new session each time, so no token cached by the previous iteration is used.
    api::Session fresh(keychain);
    keychain.items[{"cz.kavelo.launcher", "session"}] = stored;
    EXPECT_EQ(fresh.token(), std::nullopt) << stored;
    (void)api::call(fresh, "GET", "/v1/me", std::nullopt);
    EXPECT_FALSE(server.requests().back()["headers"].contains("Authorization")) << stored;
    EXPECT_EQ(fresh.set_token(stored).error(), "no token");
  }
}

TEST_F(ApiCall, TheTokenIsReadFromTheKeychainOnceAndKeychainFailuresMeanNoToken) {
  keychain.items[{"cz.kavelo.launcher", "session"}] = "from-keychain";
  EXPECT_EQ(session.token(), "from-keychain");
  keychain.items.clear();
  // The first read is cached, so emptying the keychain afterwards does not change the answer.
  EXPECT_EQ(session.token(), "from-keychain");  // the cached copy

  api::Session other(keychain);
  // With fail set, every keychain operation errors. token() reports none, and both storing and
  // clearing return "keychain unavailable".
  keychain.fail = true;
  EXPECT_EQ(other.token(), std::nullopt);
  auto stored = other.set_token("t");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "keychain unavailable");
  EXPECT_EQ(other.set_token(std::nullopt).error(), "keychain unavailable");
  keychain.fail = false;
  // The failed lookup cached nothing, so once failures stop the keychain is asked again; it is
  // empty here and later holds "later".
  EXPECT_EQ(other.token(), std::nullopt);  // an absent token is looked up again
  keychain.items[{"cz.kavelo.launcher", "session"}] = "later";
  EXPECT_EQ(other.token(), "later");
}

TEST_F(ApiCall, DeviceInfoNamesTheComputerWithinEightyCharacters) {
  platform::fake::FakeSystem system;
  // Valid ASCII followed by stray lead bytes makes the whole name invalid UTF-8.
  const std::string long_name = std::string(70, 'a') + std::string(30, '\xC5');
  struct Case {
    std::string name;
    bool fail;
    std::string expected;
  };
  std::string czech;  // 100 two-byte characters
  // The limit counts characters, not bytes: 80 of these two-byte characters are 160 bytes.
  for (int i = 0; i < 100; ++i) czech += "ř";
  std::string czech_80;
  for (int i = 0; i < 80; ++i) czech_80 += "ř";
  // Names are trimmed at both ends and cut to 80 characters. Empty or blank names, invalid UTF-8
  // and a failed name lookup all give "Computer" instead of a partial name.
  const std::vector<Case> cases = {
      {"  Eva's Mac\n", false, "Eva's Mac"},
      {std::string(100, 'x'), false, std::string(80, 'x')},
      {czech, false, czech_80},
      {"", false, "Computer"},
      {" \n\t", false, "Computer"},
      {long_name, false, "Computer"},  // not UTF-8
      {"Mac", true, "Computer"},
  };
  for (const Case& c : cases) {
    system.name = c.name;
    system.fail_name = c.fail;
    Json device = api::device_info(system);
    EXPECT_EQ(device,
              Json({{"arch", "arm64"}, {"id", nullptr}, {"name", c.expected}, {"os", "macos"}}));
  }
  // Writing the local state file with an id makes that id appear in the device info.
  ASSERT_TRUE(state::write_json(state::local_file, Local{"dev-9", nullptr}));
  EXPECT_EQ(api::device_info(system)["id"], "dev-9");
  // The compact dump also pins member order, here alphabetical.
  EXPECT_EQ(api::device_info(system).dump(),
            R"({"arch":"arm64","id":"dev-9","name":"Computer","os":"macos"})");
}

}  // namespace
}  // namespace kavelo
