/*
 * Drives the account commands (register, login, logout, session, password reset and the api
 * pass-through) through the fake launcher's dispatcher, against a local test server. Each test
 * starts the server, points KAVELO_API at it and clears KAVELO_CATALOG, then checks three results:
 * the command's reply or error, the keychain entry that holds the session token, and the exact
 * bytes of local.json in the data directory. The expected identifiers (u-1, tok-2, dev-3, tok-4)
 * are the values the test server hands out for these calls.
 */
#include <string>

#include <gtest/gtest.h>

#include "server/accounts.hpp"
#include "server/test_server.hpp"
#include "state/files.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

// The account commands through the real dispatcher, against the test server.
class Accounts : public testing::HomeTest {
 protected:
  // One server per test. Its requests() list records what it received, so last_request reads the
  // most recent one and its size shows whether anything was sent.
  testing::TestServer server;
  // Stands in for the platform. Its keychain map and fail switch let tests read the stored token
  // directly and make keychain calls fail.
  testing::FakeLauncher launcher;

  void SetUp() override {
    // start must report a value above zero, or the test stops before any command runs.
    ASSERT_GT(server.start(), 0);
    home.set_env("KAVELO_API", server.url());
    // Leaving the variable unset (std::nullopt) instead selects the built-in catalog origin, as
    // the last test shows.
    home.set_env("KAVELO_CATALOG", "");  // server mode
  }

  // Looks the token up under the service and account pair the launcher uses; nullopt once logout
  // or a 401 has removed it.
  std::optional<std::string> stored_token() {
    auto it = launcher.keychain.items.find({"cz.kavelo.launcher", "session"});
    if (it == launcher.keychain.items.end()) return std::nullopt;
    return it->second;
  }
  std::string local_json() { return testing::read_text(home.data_dir() / "local.json"); }
  // Tells a file that was never written apart from one with other contents, for the cases that
  // must write nothing.
  bool has_local_json() { return std::filesystem::exists(home.data_dir() / "local.json"); }

  // Registers the same user each time; tests that need a signed-in session start with it.
  command::Reply register_eva() {
    return launcher.call(
        "register",
        {{"email", "eva@example.test"}, {"name", "Eva"}, {"password", "long enough pw"}});
  }
  Json last_request() { return server.requests().back(); }
};

// Builds the expected error through ApiError::to_json, so one comparison covers status, code and
// message. Status 0 is used for failures with no HTTP reply, such as "local" and "offline".
Json error(std::uint16_t status, const std::string& code, const std::string& message) {
  return ApiError{status, code, message}.to_json();
}

TEST_F(Accounts, RegisterSignsInAndKeepsTokenDeviceAndProfile) {
  auto reply = register_eva();
  ASSERT_TRUE(reply) << reply.error().dump();
  const Json user = {{"email", "eva@example.test"}, {"id", "u-1"}, {"name", "Eva"}};
  // The reply carries only the user, never the token.
  EXPECT_EQ(*reply, Json({{"user", user}}));
  EXPECT_EQ(stored_token(), "tok-2");
  // Two-space JSON with members in ascending order and no trailing newline, as write_json produces
  // it.
  EXPECT_EQ(local_json(), R"({
  "device_id": "dev-3",
  "profile": {
    "email": "eva@example.test",
    "id": "u-1",
    "name": "Eva"
  }
})");
  // The request body has its members in ascending order, the device description included.
  EXPECT_EQ(last_request()["body"],
            R"({"device":{"arch":"arm64","id":null,"name":"Test Mac","os":"macos"},)"
            R"("email":"eva@example.test","name":"Eva","password":"long enough pw"})");

  // The token is kept in the keychain only.
  for (const auto& file : std::filesystem::recursive_directory_iterator(home.root())) {
    // Every regular file under the temporary home is scanned, so a token copy in any state, cache
    // or log file would fail the test.
    if (file.is_regular_file()) {
      EXPECT_EQ(testing::read_text(file.path()).find("tok-2"), std::string::npos) << file.path();
    }
  }

  auto session = launcher.call("session");
  ASSERT_TRUE(session);
  // In server mode signed_in follows the stored token, while device_id and profile come from
  // local.json.
  EXPECT_EQ(
      session->dump(),
      R"({"api_url":")" + server.url() +
          R"(","arch":"arm64","device_id":"dev-3",)"
          R"("launcher_version":"0.11.0","mode":"server","os":"macos",)"
          R"("profile":{"email":"eva@example.test","id":"u-1","name":"Eva"},"signed_in":true})");
}

TEST_F(Accounts, FailedLoginKeepsTheStoredSession) {
  ASSERT_TRUE(register_eva());
  const std::string before = local_json();
  // A rejected login must leave both the keychain token and local.json exactly as registration
  // left them.
  auto reply = launcher.call("login", {{"email", "eva@example.test"}, {"password", "wrong"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), error(401, "invalid_credentials", "Wrong e-mail or password."));
  EXPECT_EQ(stored_token(), "tok-2");
  EXPECT_EQ(local_json(), before);
}

TEST_F(Accounts, LogoutWorksOfflineAndTheNextLoginSendsTheKeptDevice) {
  ASSERT_TRUE(register_eva());
  // With the server stopped the logout request cannot be sent. Logout still succeeds, clears the
  // token and nulls the profile, but keeps device_id so the next sign-in can reuse it.
  server.stop();
  auto reply = launcher.call("logout");
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ(*reply, Json(nullptr));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(local_json(), "{\n  \"device_id\": \"dev-3\",\n  \"profile\": null\n}");
  EXPECT_EQ(launcher.call("session")->at("signed_in"), false);

  auto offline =
      launcher.call("login", {{"email", "eva@example.test"}, {"password", "long enough pw"}});
  // An unreachable server shows as status 0 with code "offline".
  EXPECT_EQ(offline.error(), error(0, "offline", "Server is unreachable."));
}

TEST_F(Accounts, LogoutTellsTheServerAndLoginAfterwardsReusesTheDevice) {
  ASSERT_TRUE(register_eva());
  ASSERT_TRUE(launcher.call("logout"));
  Json logout = last_request();
  EXPECT_EQ(logout["path"], "/v1/auth/logout");
  // Logout sends an empty JSON body, authorised with the token it is about to discard.
  EXPECT_EQ(logout["body"], "{}");
  EXPECT_EQ(logout["headers"]["Authorization"], "Bearer tok-2");

  auto reply =
      launcher.call("login", {{"email", "eva@example.test"}, {"password", "long enough pw"}});
  ASSERT_TRUE(reply);
  // The recorded body is a string, so it is parsed to check that the kept dev-3 is sent back as
  // the device id.
  EXPECT_EQ(Json::parse(std::string(last_request()["body"]))["device"]["id"], "dev-3");
  EXPECT_EQ(stored_token(), "tok-4");
}

TEST_F(Accounts, SignInRepliesAreCheckedBeforeAnythingIsStored) {
  // One scripted login reply, the keychain state for it, and what the command and local.json must
  // show afterwards.
  struct Case {
    const char* name;
    Json reply;
    bool keychain_fails;
    Json expected;                     // the command's reply or error
    std::optional<std::string> local;  // local.json afterwards, nullopt: not written
  };
  // A reply is accepted only when its token is a non-empty string with no spaces or line breaks,
  // and only if the keychain stores it. A non-string device_id becomes null instead of failing.
  // Every rejection leaves both the keychain and local.json empty.
  const std::vector<Case> cases = {
      {"token only",
       {{"token", "t1"}},
       false,
       Json({{"user", nullptr}}),
       "{\n  \"device_id\": null,\n  \"profile\": null\n}"},
      {"numeric device id",
       {{"token", "t2"}, {"device_id", 5}, {"user", "x"}},
       false,
       Json({{"user", "x"}}),
       "{\n  \"device_id\": null,\n  \"profile\": \"x\"\n}"},
      {"numeric token",
       {{"token", 12}, {"user", "x"}},
       false,
       error(0, "local", "no token"),
       std::nullopt},
      {"not an object", Json::array({"token"}), false, error(0, "local", "no token"), std::nullopt},
      {"token with a line break",
       {{"token", "t\r\nX-Injected: 1"}},
       false,
       error(0, "local", "no token"),
       std::nullopt},
      {"token with a space",
       {{"token", "t 1"}},
       false,
       error(0, "local", "no token"),
       std::nullopt},
      {"empty token", {{"token", ""}}, false, error(0, "local", "no token"), std::nullopt},
      {"keychain fails",
       {{"token", "t3"}},
       true,
       error(0, "local", "keychain unavailable"),
       std::nullopt},
  };
  // All cases share one fixture, so each starts by removing local.json, emptying the keychain and
  // setting its fail switch.
  for (const Case& c : cases) {
    std::filesystem::remove(home.data_dir() / "local.json");
    launcher.keychain.items.clear();
    launcher.keychain.fail = c.keychain_fails;
    // The server answers the next login with this case's JSON instead of its usual reply.
    server.script({{{"path", "/v1/auth/login"}, {"json", c.reply}}});
    auto reply = launcher.call("login", {{"email", "a@b.c"}, {"password", "p"}});
    EXPECT_EQ(reply ? *reply : reply.error(), c.expected) << c.name;
    if (c.local) {
      EXPECT_EQ(local_json(), *c.local) << c.name;
      // Only reached for accepted cases, whose token is a string, so get<std::string> has a string
      // to read.
      EXPECT_EQ(stored_token(), c.reply["token"].get<std::string>()) << c.name;
    } else {
      EXPECT_FALSE(has_local_json()) << c.name;
      EXPECT_TRUE(launcher.keychain.items.empty()) << c.name;
    }
  }
}

TEST_F(Accounts, LogoutWithAnUnusableKeychainChangesNothing) {
  ASSERT_TRUE(register_eva());
  const std::string before = local_json();
  // Logout stops at the keychain failure before touching local.json, so the file and the stored
  // token stay as they were.
  launcher.keychain.fail = true;
  EXPECT_EQ(launcher.call("logout").error(), error(0, "local", "keychain unavailable"));
  EXPECT_EQ(local_json(), before);
  launcher.keychain.fail = false;
  EXPECT_EQ(stored_token(), "tok-2");
}

TEST_F(Accounts, PasswordResetPassesTheServersRepliesThrough) {
  ASSERT_TRUE(register_eva());
  EXPECT_EQ(*launcher.call("forgot_password", {{"email", "eva@example.test"}}),
            Json({{"sent", true}}));
  EXPECT_EQ(last_request()["body"], R"({"email":"eva@example.test"})");

  // A wrong code returns the server's 400 error unchanged.
  auto wrong = launcher.call("reset_password", {{"token", "nope"}, {"password", "new password 1"}});
  EXPECT_EQ(wrong.error(), error(400, "invalid_code", "The code is not valid."));
  auto reset =
      launcher.call("reset_password", {{"token", testing::Accounts::reset_code("eva@example.test")},
                                       {"password", "new password 1"}});
  EXPECT_EQ(*reset, Json({{"reset", true}}));
  EXPECT_EQ(last_request()["body"],
            R"({"password":"new password 1","token":"reset-eva@example.test"})");
  EXPECT_TRUE(
      launcher.call("login", {{"email", "eva@example.test"}, {"password", "new password 1"}}));

  // A 200 reply with no body makes the command reply null.
  server.script({{{"path", "/v1/auth/password/forgot"}, {"status", 200}}});
  EXPECT_EQ(*launcher.call("forgot_password", {{"email", "x@y.z"}}), Json(nullptr));
}

TEST_F(Accounts, PassThroughKeepsSignInPathsToTheirCommands) {
  // Paths under "/v1/auth/" are refused locally; sign-in traffic has to go through its own
  // commands.
  for (const char* path : {"/v1/auth/login", "/v1/auth/google/config", "/v1/auth/"}) {
    auto reply =
        launcher.call("api", {{"method", "POST"}, {"path", path}, {"body", Json::object()}});
    EXPECT_EQ(reply.error(), error(0, "local", "use the dedicated command")) << path;
  }
  // Spellings that a server or the HTTP client would fold into "/v1/auth/..." are refused too.
  for (std::string path : {"/v1", "/v1//auth/login", "/v1/./auth/login", "/v1/%2e%2e/admin",
                           "/v1/x/%2E%2E/auth/login", "/v1/auth%2flogin", "/v1/x\\..\\auth"}) {
    EXPECT_EQ(launcher.call("api", {{"method", "GET"}, {"path", path}}).error(),
              error(0, "local", "invalid api path"))
        << path;
  }
  // The explicit length keeps the embedded NUL in the string, where a plain literal would end at
  // it.
  EXPECT_EQ(
      launcher.call("api", {{"method", "GET"}, {"path", std::string("/v1/me\0/x", 10)}}).error(),
      error(0, "local", "invalid api path"));
  // A method containing a space is refused before any path handling reaches the network.
  EXPECT_EQ(launcher.call("api", {{"method", "G T"}, {"path", "/v1/me"}}).error(),
            error(0, "local", "bad method"));
  // None of the refused calls above reached the server.
  EXPECT_EQ(server.requests().size(), 0u);

  // Without the final "/" the path is an ordinary one and reaches the server.
  auto reply = launcher.call("api", {{"method", "GET"}, {"path", "/v1/auth"}});
  // The server has no "/v1/auth" route and answers 404, which arrives with the generic code and
  // message.
  EXPECT_EQ(reply.error(), error(404, "error", "Request failed."));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Accounts, PassThroughSendsBodiesOnlyWhenGiven) {
  ASSERT_TRUE(register_eva());
  // Both a missing body and a null body send no Content-Type header, while the bearer token is
  // still attached.
  for (Json args : {Json({{"method", "GET"}, {"path", "/v1/me"}}),
                    Json({{"method", "GET"}, {"path", "/v1/me"}, {"body", nullptr}})}) {
    auto reply = launcher.call("api", args);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["user"]["name"], "Eva");
    Json seen = last_request();
    EXPECT_FALSE(seen["headers"].contains("Content-Type"));
    EXPECT_EQ(seen["headers"]["Authorization"], "Bearer tok-2");
  }
  auto changed = launcher.call(
      "api", {{"method", "POST"},
              {"path", "/v1/me/password"},
              {"body", {{"current", "long enough pw"}, {"password", "newer password"}}}});
  EXPECT_EQ(*changed, Json(nullptr));  // 204
}

TEST_F(Accounts, PatchOfTheProfileReplacesTheStoredOneOnlyOnTheExactPath) {
  ASSERT_TRUE(register_eva());
  // A PATCH of exactly "/v1/me" whose reply has "user" replaces the stored profile, which session
  // then reports.
  auto renamed = launcher.call(
      "api", {{"method", "PATCH"}, {"path", "/v1/me"}, {"body", {{"name", "Eva K."}}}});
  ASSERT_TRUE(renamed) << renamed.error().dump();
  EXPECT_EQ(launcher.call("session")->at("profile")["name"], "Eva K.");

  // A query makes it another path: the server changes the name, the stored profile stays.
  ASSERT_TRUE(launcher.call(
      "api", {{"method", "PATCH"}, {"path", "/v1/me?x=1"}, {"body", {{"name", "Q"}}}}));
  EXPECT_EQ(launcher.call("session")->at("profile")["name"], "Eva K.");

  // A reply without "user" leaves a null profile.
  server.script({{{"path", "/v1/me"}, {"method", "PATCH"}, {"json", {{"ok", true}}}}});
  ASSERT_TRUE(
      launcher.call("api", {{"method", "PATCH"}, {"path", "/v1/me"}, {"body", {{"name", "Z"}}}}));
  EXPECT_EQ(launcher.call("session")->at("profile"), nullptr);
  EXPECT_EQ(launcher.call("session")->at("device_id"), "dev-3");
}

TEST_F(Accounts, A401FromTheProfileSignsOutButKeepsTheLocalRecord) {
  ASSERT_TRUE(register_eva());
  const std::string before = local_json();
  // A 401 on the profile request removes the token but keeps local.json byte for byte.
  server.script({{{"path", "/v1/me"},
                  {"status", 401},
                  {"json", {{"error", "unauthenticated"}, {"message", "Gone."}}}}});
  EXPECT_EQ(launcher.call("api", {{"method", "GET"}, {"path", "/v1/me"}}).error(),
            error(401, "unauthenticated", "Gone."));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(local_json(), before);
  EXPECT_EQ(launcher.call("session")->at("signed_in"), false);
}

TEST_F(Accounts, SessionFollowsTheCatalogModeAndToleratesADamagedLocalRecord) {
  // Unparseable local.json reads as an empty record, so session still succeeds with a null
  // device_id and profile.
  testing::write_text(home.data_dir() / "local.json", "{broken");
  auto server_mode = launcher.call("session");
  ASSERT_TRUE(server_mode);
  EXPECT_EQ((*server_mode)["mode"], "server");
  EXPECT_EQ((*server_mode)["signed_in"], false);
  EXPECT_EQ((*server_mode)["device_id"], nullptr);
  EXPECT_EQ((*server_mode)["profile"], nullptr);

  // With a catalog URL set, session reports static mode and signed_in true even though the
  // keychain fails.
  launcher.keychain.fail = true;
  home.set_env("KAVELO_CATALOG", "https://catalog.example.test/");
  auto static_mode = launcher.call("session");
  EXPECT_EQ((*static_mode)["mode"], "static");
  EXPECT_EQ((*static_mode)["signed_in"], true);
  home.set_env("KAVELO_CATALOG", std::nullopt);  // the built-in origin
  EXPECT_EQ(launcher.call("session")->at("mode"), "static");
  // Without KAVELO_API the session falls back to the built-in API address.
  home.set_env("KAVELO_API", std::nullopt);
  EXPECT_EQ(launcher.call("session")->at("api_url"), "http://127.0.0.1:4800");
}

}  // namespace
}  // namespace kavelo
