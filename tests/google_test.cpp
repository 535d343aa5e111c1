/*
 * Tests Google sign-in: the PKCE strings, the authorization URL, query decoding, the loopback
 * listener's fixed replies, and the whole google_login flow through a FakeLauncher against a local
 * TestServer. In the flow tests the launcher's open hook plays the browser. It reads the redirect
 * port and state from the opened URL, sends raw HTTP requests to the listener on its own thread,
 * and stores the replies under the mutex. `launcher.call` blocks until the flow ends, and the test
 * then waits for the browser thread before reading the replies.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "google/loopback.hpp"
#include "google/pkce.hpp"
#include "server/accounts.hpp"
#include "server/test_server.hpp"
#include "support/fake_context.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

// Allows only the URL-safe base64 alphabet with no padding, and the empty string also matches.
bool url_safe(const std::string& text) {
  return std::regex_match(text, std::regex("[A-Za-z0-9_-]*"));
}

TEST(GooglePkce, VerifierStateAndChallengeHaveTheirForms) {
  const std::string verifier = google::random_b64(2);
  const std::string state = google::random_b64(1);
  // Forty-three and 22 characters are the unpadded base64 lengths of 32 and 16 bytes.
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(url_safe(verifier) && url_safe(state));
  EXPECT_NE(google::random_b64(1), state);
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(google::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Forty-three characters is the unpadded base64 length of a 32-byte SHA-256 digest.
  EXPECT_EQ(google::code_challenge(verifier).size(), 43u);
}

TEST(GooglePkce, AuthorizationUrlHasItsEightMembersInOrder) {
  // The space in the client id becomes "+", and the redirect URI built from port 5123 is
  // percent-encoded in full.
  EXPECT_EQ(google::authorization_url("id 1.apps", google::redirect_uri(5123), "CH_-", "ST"),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123%2F&response_type=code"
            "&scope=openid+email+profile&code_challenge=CH_-&code_challenge_method=S256"
            "&state=ST&prompt=select_account");
}

TEST(GooglePkce, QueryMembersAreFormDecodedAndTheFirstOfEachNameCounts) {
  // The second "code" is ignored and the empty pair between "&&" is skipped. The invalid "%ZZ" is
  // kept as written, while the lone %C3 byte becomes the replacement character. "e" without "="
  // gets an empty value, and everything after "#" is dropped.
  auto members = google::query_members("/cb?code=a+b%2Fc&state=1&code=second&&bad=%ZZ%C3&e#x=1");
  EXPECT_EQ(members["code"], "a b/c");
  EXPECT_EQ(members["state"], "1");
  EXPECT_EQ(members["bad"], "%ZZ\xEF\xBF\xBD");
  EXPECT_EQ(members["e"], "");
  EXPECT_FALSE(members.contains("x"));
  EXPECT_TRUE(google::query_members("/favicon.ico").empty());
}

TEST(GoogleLoopback, RepliesAreByteExact) {
  EXPECT_EQ(google::not_found_reply(), "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n");
  // These pinned byte counts must stay in step with the content-length that `done_reply`
  // announces.
  EXPECT_EQ(google::not_found_reply().size(), 45u);
  EXPECT_EQ(google::done_page().size(), 248u);
  EXPECT_TRUE(google::done_page().ends_with("vrátit se do KAVELO.</p>"));
  EXPECT_EQ(google::done_reply(),
            "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 248\r\n"
            "connection: close\r\n\r\n" +
                std::string(google::done_page()));
}

// A connected socket to a loopback port, or -1 when the connection is refused.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port and address are converted to network byte order.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes to a loopback port and returns everything the peer sent back before
// closing; nullopt when the connection is refused.
std::optional<std::string> raw_exchange(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  // Reads until the peer closes, so this returns only after the listener closes. An empty string
  // means it closed without replying.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

// A Google sign-in through the dispatcher; the test plays the browser.
class GoogleSignIn : public testing::HomeTest {
 protected:
  testing::TestServer server;
  testing::FakeLauncher launcher;
  // Guards opened_url, browser_replies and browser_done, which the browser thread writes and the
  // test thread reads.
  std::mutex mutex;
  std::string opened_url;
  std::vector<std::string> browser_replies;
  bool browser_done = false;

  void SetUp() override {
    ASSERT_GT(server.start(), 0);
    // The API base URL is pointed at the local test server before any call.
    home.set_env("KAVELO_API", server.url());
  }

  // Joined in TearDown, so the thread never outlives the fixture members it writes.
  std::thread browser;

  void TearDown() override {
    if (browser.joinable()) browser.join();
  }

  // The browser: for each target, one request to the redirect URI's port, where "{state}"
  // stands for the state of the authorization URL. Opening the URL starts the browser and
  // returns, as a real opener does; the browser then works on its own thread.
  void browse(std::vector<std::string> requests) {
    // Cleared so that wait_for_browser waits for this flow's browser and not an earlier one.
    browser_done = false;
    launcher.system.on_open = [this, requests](const std::string& url) {
      // Assigning to a thread that is still joinable would call std::terminate, so an earlier
      // browser is joined first.
      if (browser.joinable()) browser.join();
      browser = std::thread([this, requests, url] { play_browser(requests, url); });
      return tl::expected<void, std::string>();
    };
  }

  void play_browser(const std::vector<std::string>& requests, const std::string& url) {
    {
      auto members = google::query_members(url);
      const std::string redirect = members["redirect_uri"];
      const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
      std::vector<std::string> replies;
      for (std::string request : requests) {
        if (auto at = request.find("{state}"); at != std::string::npos) {
          // 7 is the length of "{state}". Only the first occurrence is replaced.
          request.replace(at, 7, members["state"]);
        }
        // Each request uses a fresh connection, and a refused connection is recorded as the text
        // "refused".
        replies.push_back(raw_exchange(port, request).value_or("refused"));
      }
      // The URL, the replies and the done flag are published together in one locked step.
      std::lock_guard lock(mutex);
      opened_url = url;
      browser_replies = replies;
      browser_done = true;
    }
  }

  // The flow may end before the browser has read its last reply.
  void wait_for_browser() {
    // Polls with no deadline, so a browser that never finishes holds the test.
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (browser_done) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Reads the port from the last opened URL, so that tests can show the listener is closed after
  // the flow.
  int listener_port() {
    std::lock_guard lock(mutex);
    auto redirect = google::query_members(opened_url)["redirect_uri"];
    return std::stoi(redirect.substr(redirect.rfind(':') + 1));
  }
};

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The icon request and the garbage each get a 404 and leave the flow running. The third request
// completes it, and its "4%2Fgood" reaches the code exchange decoded as "4/good".
TEST_F(GoogleSignIn, CompletesAfterAnIconRequestAndStoresTheSession) {
  browse(
      {get("/favicon.ico"), "GARBAGE\r\n\r\n", get("/?code=4%2Fgood&state={state}&scope=email")});
  auto reply = launcher.call("google_login");
  ASSERT_TRUE(reply) << reply.error().dump();
  EXPECT_EQ((*reply)["user"]["email"], "google.user@example.test");
  EXPECT_TRUE(launcher.keychain.items.contains({"cz.kavelo.launcher", "session"}));
  EXPECT_EQ(launcher.call("session")->at("device_id"), "dev-3");

  wait_for_browser();
  std::lock_guard lock(mutex);
  ASSERT_EQ(browser_replies.size(), 3u);
  EXPECT_EQ(browser_replies[0], google::not_found_reply());
  EXPECT_EQ(browser_replies[1], google::not_found_reply());
  EXPECT_EQ(browser_replies[2], google::done_reply());

  auto members = google::query_members(opened_url);
  // The last request to the test server is the code exchange. Its verifier must hash to the
  // challenge in the URL, and its redirect_uri must equal the URL's.
  Json exchange_body = Json::parse(std::string(server.requests().back()["body"]));
  EXPECT_EQ(exchange_body["code"], "4/good");
  EXPECT_EQ(exchange_body["redirect_uri"], members["redirect_uri"]);
  EXPECT_TRUE(
      std::regex_match(members["redirect_uri"], std::regex("http://127\\.0\\.0\\.1:[0-9]+/")));
  EXPECT_EQ(google::code_challenge(exchange_body["code_verifier"].get<std::string>()),
            members["code_challenge"]);
  EXPECT_EQ(members["client_id"], testing::google_client_id);
  std::vector<std::string> names;
  for (const auto& [name, value] : exchange_body.items()) names.push_back(name);
  // The exchange body must carry exactly these four members.
  EXPECT_EQ(names, (std::vector<std::string>{"code", "code_verifier", "device", "redirect_uri"}));
}

TEST_F(GoogleSignIn, RedirectsThatEndTheFlowWithAnError) {
  struct Case {
    std::string target;
    std::string message;
  };
  // A wrong, absent or empty state is a mismatch. access_denied with the right state is a cancel,
  // even when a code is also present. Any other error is reported after a "Google: " prefix.
  const std::vector<Case> cases = {
      {"/?code=c&state=wrong", "Sign-in response did not match. Try again."},
      {"/?code=c", "Sign-in response did not match. Try again."},
      {"/?error=access_denied&state={state}", "cancelled"},
      {"/?error=access_denied&code=c&state={state}", "cancelled"},
      {"/?error=server_error&state={state}", "Google: server_error"},
      {"/?error=access_denied&state=", "Sign-in response did not match. Try again."},
  };
  for (const Case& c : cases) {
    browse({get(c.target)});
    auto reply = launcher.call("google_login");
    ASSERT_FALSE(reply) << c.target;
    EXPECT_EQ(reply.error(), ApiError::local(c.message).to_json()) << c.target;
    wait_for_browser();
    std::lock_guard lock(mutex);
    // Even a failing redirect gets the done page, as the single reply.
    EXPECT_EQ(browser_replies, std::vector<std::string>{google::done_reply()}) << c.target;
  }
  // No failure may store a session or write local.json.
  EXPECT_TRUE(launcher.keychain.items.empty());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "local.json"));
  // The listener is gone with the flow.
  EXPECT_EQ(raw_exchange(listener_port(), get("/")), std::nullopt);
}

// The target after "http://127.0.0.1" must make a URL; an invalid port does not.
TEST_F(GoogleSignIn, ATargetThatIsNoUrlEndsTheFlowWithTheParsersText) {
  browse({get(":x/?code=c&state={state}")});
  auto reply = launcher.call("google_login");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), ApiError::local(curl_url_strerror(CURLUE_BAD_PORT_NUMBER)).to_json());
  wait_for_browser();
  std::lock_guard lock(mutex);
  // The browser receives no bytes, because the listener closes without replying.
  EXPECT_EQ(browser_replies, std::vector<std::string>{""}) << "closed without a reply";
}

TEST_F(GoogleSignIn, TimesOutAndClosesThePort) {
  // The limit is shortened so the test ends quickly, and the icon request alone never completes
  // the flow.
  launcher.context.api.sign_in_limit = 300ms;
  browse({get("/favicon.ico")});
  auto reply = launcher.call("google_login");
  EXPECT_EQ(reply.error(), ApiError::local("Google sign-in timed out.").to_json());
  wait_for_browser();
  // Once the flow has timed out, connecting to its port is refused.
  EXPECT_EQ(raw_exchange(listener_port(), get("/?code=late&state=x")), std::nullopt);
}

TEST_F(GoogleSignIn, AConnectionThatSendsNothingDoesNotOutlastTheLimit) {
  launcher.context.api.sign_in_limit = 300ms;
  // This hook only records the URL and starts no browser. The silent thread polls for the URL
  // before it connects.
  launcher.system.on_open = [this](const std::string& url) {
    std::lock_guard lock(mutex);
    opened_url = url;
    return tl::expected<void, std::string>();
  };
  std::thread silent([this] {
    // Waits up to 10 s for the flow to open its URL.
    for (auto end = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < end;) {
      {
        std::lock_guard lock(mutex);
        if (!opened_url.empty()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    raw_exchange(listener_port(), "");  // connects, sends nothing, waits for the close
  });
  // The flow must still end at the limit while the silent connection stays open.
  EXPECT_EQ(launcher.call("google_login").error(),
            ApiError::local("Google sign-in timed out.").to_json());
  // The join returns only after the listener has closed the silent connection, because
  // raw_exchange reads until the peer closes.
  silent.join();
}

// Browsers may open a spare connection and send nothing on it; the redirect on the next
// connection must still be heard.
TEST_F(GoogleSignIn, AnIdleConnectionIsDroppedAndTheRedirectAfterItCompletes) {
  // The empty first request opens a connection that sends nothing. Its reply "" shows that it was
  // dropped without an answer.
  launcher.context.api.browser_idle_limit = 200ms;
  browse({"", get("/?code=4%2Fgood&state={state}")});
  auto reply = launcher.call("google_login");
  ASSERT_TRUE(reply) << reply.error().dump();
  wait_for_browser();
  std::lock_guard lock(mutex);
  EXPECT_EQ(browser_replies, (std::vector<std::string>{"", std::string(google::done_reply())}));
}

// Spare connections that never send a word, and ones that reset before sending, must neither
// end the sign-in nor hold up the redirect that follows them.
TEST_F(GoogleSignIn, IdleAndResetConnectionsNeverHoldUpTheRedirect) {
  // The idle limit is well over the 1 s allowed for the redirect. A quick redirect therefore
  // cannot come from the idle connections timing out first.
  launcher.context.api.browser_idle_limit = 3s;
  std::chrono::steady_clock::duration redirect_took{};
  launcher.system.on_open = [&](const std::string& url) {
    // This hook starts the browser without joining an earlier one, because the test opens the URL
    // only once.
    browser = std::thread([&, url] {
      auto members = google::query_members(url);
      const std::string redirect = members["redirect_uri"];
      const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
      std::vector<int> idle;
      // The ten idle connections stay open until the redirect has been answered.
      for (int i = 0; i < 10; ++i) idle.push_back(connect_to(port));
      for (int i = 0; i < 3; ++i) {
        int fd = connect_to(port);
        // Lingering with a zero timeout makes close send a reset instead of a normal close.
        linger abort_on_close{1, 0};  // close sends a reset
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        ::close(fd);
      }
      std::this_thread::sleep_for(50ms);  // the resets arrive before the redirect
      const auto start = std::chrono::steady_clock::now();
      auto reply = raw_exchange(port, get("/?code=c1&state=" + members["state"]));
      redirect_took = std::chrono::steady_clock::now() - start;
      // The idle sockets are closed only after the redirect's reply has arrived.
      for (int fd : idle) ::close(fd);
      std::lock_guard lock(mutex);
      browser_replies = {reply.value_or("refused")};
      browser_done = true;
    });
    return tl::expected<void, std::string>();
  };
  auto reply = launcher.call("google_login");
  ASSERT_TRUE(reply) << reply.error().dump();
  wait_for_browser();
  std::lock_guard lock(mutex);
  EXPECT_EQ(browser_replies, std::vector<std::string>{google::done_reply()});
  EXPECT_LT(redirect_took, 1s) << "the redirect waited behind idle connections";
}

TEST_F(GoogleSignIn, FailsWhenTheBrowserCannotBeOpened) {
  launcher.system.on_open = [](const std::string&) {
    // The opener's error text must reach the caller behind the "Cannot open the browser: " prefix.
    return tl::expected<void, std::string>(
        tl::unexpected(std::string("No such file or directory")));
  };
  EXPECT_EQ(launcher.call("google_login").error(),
            ApiError::local("Cannot open the browser: No such file or directory").to_json());
}

TEST_F(GoogleSignIn, TheServersRefusalOfTheCodeIsReplied) {
  // The test server refuses this code, and its 400 invalid_grant error must come back as the
  // reply.
  browse({get(std::string("/?code=") + testing::refused_google_code + "&state={state}")});
  EXPECT_EQ(launcher.call("google_login").error(),
            (ApiError{400, "invalid_grant", "Google did not accept the sign-in."}.to_json()));
  wait_for_browser();
  // A refused code stores no session.
  EXPECT_TRUE(launcher.keychain.items.empty());
}

TEST_F(GoogleSignIn, WithoutAClientIdTheFlowDoesNotStart) {
  // With the default server script, google_config returns the test client id.
  EXPECT_EQ(*launcher.call("google_config"), testing::google_client_id);
  // Three replies carry no usable client id: an empty object, a non-string id and a 500 status.
  // Each makes google_config null and stops google_login before any browser opens.
  for (Json rule : {Json({{"json", Json::object()}}), Json({{"json", {{"client_id", 5}}}}),
                    Json({{"status", 500}})}) {
    rule["path"] = "/v1/auth/google/config";
    server.script(Json::array({rule}));
    EXPECT_EQ(*launcher.call("google_config"), nullptr);
    EXPECT_EQ(launcher.call("google_login").error(),
              ApiError::local("Google sign-in is not enabled on this server.").to_json());
  }
  // An empty string is still returned as the client id, and not as null.
  server.script({{{"path", "/v1/auth/google/config"}, {"json", {{"client_id", ""}}}}});
  EXPECT_EQ(*launcher.call("google_config"), "");
  server.stop();
  // An unreachable server also gives a null config.
  EXPECT_EQ(*launcher.call("google_config"), nullptr);
  // None of these calls may have opened a URL.
  EXPECT_TRUE(launcher.system.opened.empty());
}

}  // namespace
}  // namespace kavelo
