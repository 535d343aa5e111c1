#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

constexpr auto reply_limit = 10s;

// kavelo-headless in server mode against kavelo-test-server, both as processes.
class HeadlessAccounts : public testing::HomeTest {
 protected:
  std::optional<testing::ChildProcess> server;
  std::optional<testing::ChildProcess> host;
  int port = 0;

  void SetUp() override {
    server.emplace(std::vector<std::string>{KAVELO_TEST_SERVER_PATH});
    auto line = server->read_line(reply_limit);
    ASSERT_TRUE(line);
    port = std::stoi(*line);
    home.set_env("KAVELO_API", "http://127.0.0.1:" + std::to_string(port));
    home.set_env("KAVELO_CATALOG", "");
  }

  void start_host() { host.emplace(std::vector<std::string>{KAVELO_HEADLESS_PATH}); }

  // Makes `script` the desktop's browser: xdg-open, with no desktop to ask, runs $BROWSER.
  void use_browser(const std::string& script) {
    const auto browser = home.root() / "browser.sh";
    testing::write_text(browser, script);
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    home.set_env("BROWSER", browser.string());
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
      home.set_env(name, std::nullopt);
    }
  }

  Json ask(const std::string& cmd, const Json& args = Json::object()) {
    if (!host) start_host();
    send(cmd, args);
    return read_reply();
  }
  void send(const std::string& cmd, const Json& args) {
    host->write(Json({{"id", ++id}, {"cmd", cmd}, {"args", args}}).dump() + "\n");
  }
  Json read_reply() {
    auto line = host->read_line(reply_limit);
    if (!line) return "no reply";
    return Json::parse(*line);
  }

  void script(const std::string& rules) {
    httplib::Client client("127.0.0.1", port);
    auto reply = client.Post("/__script", rules, "application/json");
    ASSERT_TRUE(reply && reply->status == 204);
  }
  Json local() { return Json::parse(testing::read_text(home.data_dir() / "local.json")); }

  int id = 0;
};

TEST_F(HeadlessAccounts, SignInKeepsTheSessionAndA401OnTheProfileEndsIt) {
  Json reply = ask(
      "register", {{"email", "eva@example.test"}, {"name", "Eva"}, {"password", "long enough pw"}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["user"]["email"], "eva@example.test");
  EXPECT_EQ(local(), Json({{"device_id", "dev-3"}, {"profile", reply["ok"]["user"]}}));

  Json session = ask("session")["ok"];
  EXPECT_EQ(session["signed_in"], true);
  EXPECT_EQ(session["mode"], "server");
  EXPECT_EQ(session["profile"]["name"], "Eva");

  EXPECT_EQ(ask("api", {{"method", "GET"}, {"path", "/v1/me"}})["ok"]["user"]["name"], "Eva");

  script(
      R"([{"path": "/v1/me", "status": 401, "json": {"error": "unauthenticated", "message": "Signed out elsewhere."}}])");
  EXPECT_EQ(
      ask("api", {{"method", "GET"}, {"path", "/v1/me"}})["err"],
      Json({{"code", "unauthenticated"}, {"message", "Signed out elsewhere."}, {"status", 401}}));
  EXPECT_EQ(ask("session")["ok"]["signed_in"], false);
  EXPECT_EQ(local()["device_id"], "dev-3");
}

TEST_F(HeadlessAccounts, LogoutWorksWithTheServerStopped) {
  ASSERT_TRUE(ask("register",
                  {{"email", "eva@example.test"}, {"name", "Eva"}, {"password", "long enough pw"}})
                  .contains("ok"));
  server.reset();  // killed
  Json reply = ask("logout");
  EXPECT_EQ(reply, Json({{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(local(), Json({{"device_id", "dev-3"}, {"profile", nullptr}}));
  EXPECT_EQ(ask("session")["ok"]["signed_in"], false);
  EXPECT_EQ(ask("login", {{"email", "eva@example.test"}, {"password", "x"}})["err"],
            Json({{"code", "offline"}, {"message", "Server is unreachable."}, {"status", 0}}));
}

TEST_F(HeadlessAccounts, ServerFaultsReachTheInterfaceAsErrors) {
  script(
      R"([{"path": "/v1/catalog", "status": 500, "body": "<h1>down</h1>", "content_type": "text/html"},
             {"path": "/v1/slow", "status": 204},
             {"path": "/v1/auth/password/forgot", "status": 204}])");
  EXPECT_EQ(ask("api", {{"method", "GET"},
                        {"path", "/v1/catalog?os=macos&arch=arm64&channel=stable"}})["err"],
            Json({{"code", "error"}, {"message", "Request failed."}, {"status", 500}}));
  EXPECT_EQ(ask("api", {{"method", "GET"}, {"path", "/v1/slow"}})["ok"], nullptr);
  EXPECT_EQ(ask("forgot_password", {{"email", "a@b.c"}})["ok"], nullptr);
  EXPECT_EQ(ask("api", {{"method", "POST"}, {"path", "/v1/auth/login"}})["err"]["message"],
            "use the dedicated command");
}

// The test plays the browser: xdg-open hands the authorization URL to $BROWSER, a script
// that leaves it in a file; the test then follows redirect_uri with a code and the state.
TEST_F(HeadlessAccounts, GoogleSignInCompletesWhenTheBrowserFollowsTheRedirect) {
  const auto url_file = home.root() / "opened-url";
  use_browser("#!/bin/sh\nprintf '%s' \"$1\" > \"" + url_file.string() + ".tmp\" && mv \"" +
              url_file.string() + ".tmp\" \"" + url_file.string() + "\"\n");
  start_host();
  send("google_login", Json::object());

  auto deadline = std::chrono::steady_clock::now() + reply_limit;
  while (!std::filesystem::exists(url_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(url_file));
  const std::string url = testing::read_text(url_file);
  ASSERT_TRUE(url.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=")) << url;

  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
  const std::string redirect = params.find("redirect_uri")->second;
  const std::string state = params.find("state")->second;
  const int listener = std::stoi(redirect.substr(redirect.rfind(':') + 1));
  httplib::Client browser_client("127.0.0.1", listener);
  EXPECT_EQ(browser_client.Get("/favicon.ico")->status, 404);
  auto page = browser_client.Get("/?state=" + state + "&code=4%2F0Abc&scope=email+openid");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.size(), 248u);

  Json reply = read_reply();
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["user"]["email"], "google.user@example.test");
  EXPECT_EQ(local()["profile"]["name"], "Google User");
  EXPECT_EQ(ask("session")["ok"]["signed_in"], true);

  httplib::Client control("127.0.0.1", port);
  Json requests = Json::parse(control.Get("/__requests")->body);
  Json exchange;
  for (const Json& r : requests) {
    if (r["path"] == "/v1/auth/google") exchange = Json::parse(std::string(r["body"]));
  }
  EXPECT_EQ(exchange["code"], "4/0Abc");
  EXPECT_EQ(exchange["redirect_uri"], redirect);
}

// A browser command that never returns must hold no thread of the launcher: with many such
// sign-ins waiting, other commands are still answered.
TEST_F(HeadlessAccounts, SignInsWhoseBrowserNeverReturnsLeaveCommandsAnswered) {
  const auto pids = home.root() / "browser-pids";
  use_browser("#!/bin/sh\necho $PPID $$ >> \"" + pids.string() + "\"\nexec sleep 60 2>/dev/null\n");
  start_host();
  constexpr int sign_ins = 32;
  for (int i = 0; i < sign_ins; ++i) send("google_login", Json::object());

  auto started = [&] {
    if (!std::filesystem::exists(pids)) return 0;
    std::ifstream in(pids);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  // Starting 32 browsers through xdg-open takes a while on a busy machine.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       started() < sign_ins && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(started(), sign_ins);
  Json reply = ask("api", {{"method", "GET"}, {"path", "/v1/me"}});
  EXPECT_EQ(reply["id"], sign_ins + 1) << reply.dump();

  // xdg-open first, or it tries the next way of opening the URL once its browser has ended.
  std::ifstream in(pids);
  for (pid_t opener, browser_pid; in >> opener >> browser_pid;) {
    ::kill(opener, SIGTERM);
    ::kill(browser_pid, SIGTERM);
  }
}

// Requests that are not answered yet are bounded: the host stops reading until there is room,
// so a client that keeps writing fills the pipe, not the host's memory.
TEST_F(HeadlessAccounts, StopsReadingWhileTooMuchIsUnanswered) {
  use_browser("#!/bin/sh\nexit 0\n");  // opens nothing: no redirect ever comes
  start_host();
  const int fd = host->input_fd();
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);

  // 40 sign-ins of 8 MiB each, every one waiting for a redirect that never comes.
  constexpr int lines = 40;
  int written = 0;
  for (int i = 0; i < lines; ++i) {
    const std::string line =
        Json({{"id", i}, {"cmd", "google_login"}, {"args", {{"pad", std::string(8u << 20, 'x')}}}})
            .dump() +
        "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 3000) <= 0) break;  // the host has stopped reading
    }
    if (done < line.size()) break;
    ++written;
  }
  // The backlog holds four such lines, the reader one more; the pipe takes a little.
  EXPECT_LE(written, 8);
  EXPECT_GE(written, 4);
}

}  // namespace
}  // namespace kavelo
