/*
 * Tests the launcher's HTTP client, net::client().send, against loopback servers: httplib servers
 * for well-formed exchanges, and raw socket servers for ones that trickle, stall or never finish.
 * send takes one request record of method, URL, headers, body, limits and callbacks. It returns
 * either a reply, with its status, reason, headers, body and a complete flag, or an error string.
 * The cases pin down the redirect rules, the overall timeout against the stall limit, streaming
 * and capping of the body, cancellation in each phase, a caller's veto on redirects, and
 * certificate checks against the compiled-in roots. The status_text helper is tested alongside.
 * TLS cases are skipped unless the build trusts the test root.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "net/status.hpp"
#include "support/http_server.hpp"
#include "support/raw_server.hpp"

namespace kavelo {
namespace {

using namespace std::chrono_literals;

TEST(HttpClient, SendsMethodHeadersAndBodyAndFollowsRedirects) {
  testing::LoopbackServer http;
  // httplib's set_redirect answers 302 by default, so the followed request reaches /echo as a GET.
  http.server.Get(
      "/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  // The echo reflects the agent and authorization headers back as reply headers and puts the
  // method and body in the body, so one reply shows what arrived.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
    res.set_content(req.method + " " + req.body, "text/plain");
  };
  http.server.Get("/echo", echo);
  http.server.Patch("/echo", echo);
  http.start();

  auto reply = net::client().send({.method = "PATCH",
                                   .url = http.url("/echo"),
                                   .headers = {{"Authorization", "Bearer t"}},
                                   .body = R"({"a":1})",
                                   .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"(PATCH {"a":1})");
  // Header lookup ignores case: the server set X-Seen-Agent and the test asks in lower case. The
  // agent string is the client's own, since the request names none.
  EXPECT_EQ(reply->header("x-seen-agent"), "KAVELO-Launcher/0.11.0");
  EXPECT_EQ(reply->header("X-SEEN-AUTH"), "Bearer t");

  auto redirected = net::client().send({.url = http.url("/old"), .timeout = 5s});
  ASSERT_TRUE(redirected);
  // "GET " with nothing after it shows the hop was followed as a GET with an empty body.
  EXPECT_EQ(redirected->body, "GET ");
}

TEST(HttpClient, FailuresWithoutAReplyAreErrors) {
  testing::LoopbackServer http;
  // A redirect to itself never ends, so the client must fail rather than keep following it.
  http.server.Get(
      "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  http.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2s);
    res.set_content("late", "text/plain");
  });
  http.start();

  EXPECT_FALSE(net::client().send({.url = http.url("/loop"), .timeout = 5s}));
  // The server answers after 2 s; a 300 ms limit must cut the exchange short.
  EXPECT_FALSE(net::client().send({.url = http.url("/slow"), .timeout = 300ms}));

  // Started and stopped again so that its URL names a port nobody listens on.
  testing::LoopbackServer closed;
  closed.start();
  std::string gone = closed.url("/x");
  closed.server.stop();
  EXPECT_FALSE(net::client().send({.url = gone, .timeout = 5s}));
  // A file URL fails too rather than being read from disk.
  EXPECT_FALSE(net::client().send({.url = "file:///etc/hostname", .timeout = 5s}));
}

TEST(HttpClient, StreamsOrLimitsTheBody) {
  testing::LoopbackServer http;
  http.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  http.start();

  std::size_t streamed = 0;
  // With on_body set, chunks go to the callback and the reply's body stays empty; returning true
  // asks for more.
  auto reply = net::client().send(
      {.url = http.url("/big"), .timeout = 5s, .on_body = [&](std::string_view chunk) {
         streamed += chunk.size();
         return true;
       }});
  ASSERT_TRUE(reply);
  EXPECT_EQ(streamed, 100000u);
  EXPECT_TRUE(reply->body.empty());

  // Over the cap the send still succeeds with the status, but complete is false and error names
  // the cause, so a caller can tell a cut reply from a failed request.
  auto limited =
      net::client().send({.url = http.url("/big"), .timeout = 5s, .max_body_bytes = 1000});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 200);
  EXPECT_FALSE(limited->complete);
  EXPECT_EQ(limited->error, "reply too large");
}

// What a redirect does to a request depends on its status, on the request's body and on whether
// the next address is the same server.
TEST(HttpClient, RedirectsKeepMethodAndBodyOnlyWhereTheyMayGo) {
  testing::LoopbackServer first;
  testing::LoopbackServer other;  // another port, so another origin
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " [" + req.body +
                        "] type=" + req.get_header_value("Content-Type") +
                        " auth=" + req.get_header_value("Authorization"),
                    "text/plain");
  };
  for (auto* http : {&first, &other}) {
    http->server.Get("/echo", echo);
    http->server.Post("/echo", echo);
    http->server.Patch("/echo", echo);
    http->server.Delete("/echo", echo);
  }
  // The handler reads the status from the query, so one route serves every case.
  auto redirect_to = [](std::string target) {
    return [target](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_header("Location", target);
    };
  };
  other.start();
  first.server.Post("/here", redirect_to("/echo"));
  first.server.Patch("/here", redirect_to("/echo"));
  first.server.Delete("/here", redirect_to("/echo"));
  first.server.Get("/there", redirect_to(other.url("/echo")));
  first.server.Post("/there", redirect_to(other.url("/echo")));
  first.start();

  struct Case {
    const char* method;
    const char* path;
    int status;
    bool body;
    const char* expected;  // the echo, or nullptr when the redirect must not be followed
  };
  // For example, POST /here?status=302 with {"a":1} echoes "GET [] type= auth=Bearer t": the
  // method became GET, and body and type were dropped, but authorization was kept on the same
  // origin. 301 and 302 turn POST into a bodyless GET, 303 turns any method into GET, 301 keeps a
  // bodyless DELETE, and 307 and 308 keep method, body and type. Towards the other origin, 307 and
  // 308 with a body are refused and authorization is never sent.
  const Case cases[] = {
      {"POST", "/here", 301, true, "GET [] type= auth=Bearer t"},
      {"POST", "/here", 302, true, "GET [] type= auth=Bearer t"},
      {"PATCH", "/here", 303, true, "GET [] type= auth=Bearer t"},
      {"DELETE", "/here", 303, false, "GET [] type= auth=Bearer t"},
      {"DELETE", "/here", 301, false, "DELETE [] type= auth=Bearer t"},
      {"POST", "/here", 307, true, "POST [{\"a\":1}] type=application/json auth=Bearer t"},
      {"PATCH", "/here", 308, true, "PATCH [{\"a\":1}] type=application/json auth=Bearer t"},
      {"POST", "/there", 307, true, nullptr},
      {"POST", "/there", 308, true, nullptr},
      {"POST", "/there", 302, true, "GET [] type= auth="},
      {"GET", "/there", 307, false, "GET [] type= auth="},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.method) + " " + c.path + " " + std::to_string(c.status);
    net::HttpRequest request{
        .method = c.method,
        .url = first.url(std::string(c.path) + "?status=" + std::to_string(c.status)),
        .headers = {{"Authorization", "Bearer t"}},
        .timeout = 5s};
    // The Content-Type header travels with the body so the echo shows whether both survive the
    // hop.
    if (c.body) {
      request.body = R"({"a":1})";
      request.headers.emplace_back("Content-Type", "application/json");
    }
    auto reply = net::client().send(request);
    if (c.expected == nullptr) {
      EXPECT_FALSE(reply) << name;
    } else {
      ASSERT_TRUE(reply) << name << ": " << reply.error();
      EXPECT_EQ(reply->body, c.expected) << name;
    }
  }
}

TEST(HttpClient, NeverFollowsFromHttpsToHttp) {
#ifndef KAVELO_TEST_ROOT_TRUSTED
  GTEST_SKIP() << "built without the test root";
#else
  testing::LoopbackServer plain;
  // Shows whether the plain server was contacted at all, not just whether the send failed.
  bool reached = false;
  plain.server.Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content("plain", "text/plain");
  });
  plain.start();
  const std::string dir = KAVELO_TLS_DIR;
  httplib::SSLServer secure((dir + "/server.pem").c_str(), (dir + "/server.key").c_str());
  secure.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/landing"));
  });
  secure.Get("/up", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  const int port = secure.bind_to_any_port("127.0.0.1");
  // Polling is_running keeps the first request from racing the listener's start.
  std::thread thread([&] { secure.listen_after_bind(); });
  while (!secure.is_running()) std::this_thread::sleep_for(1ms);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(net::client().send({.url = base + "/down", .timeout = 5s}));
  EXPECT_FALSE(reached);
  // The same TLS server answers a direct request, so the failure above comes from the downgrade
  // and not from the TLS setup.
  EXPECT_EQ(net::client().send({.url = base + "/up", .timeout = 5s})->body, "secure");
  secure.stop();
  thread.join();
#endif
}

// A body that stops arriving is a body that broke off: the reply's status still counts.
TEST(HttpClient, ABodyThatStallsPastTheLimitKeepsItsStatus) {
  testing::LoopbackServer http;
  http.server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.status = 409;
    // The first call writes 9 bytes, the next sleeps 2 s and ends the stream; the 500 ms timeout
    // expires mid-body.
    res.set_chunked_content_provider("application/json",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         sink.write("{\"error\":", 9);
                                         return true;
                                       }
                                       std::this_thread::sleep_for(2s);
                                       return false;
                                     });
  });
  http.start();
  auto reply = net::client().send({.url = http.url("/stall"), .timeout = 500ms});
  // A timeout after the head is an incomplete reply, not an error, so the 409 reaches the caller.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 409);
  EXPECT_FALSE(reply->complete);
}

TEST(HttpClient, TellsTheStatusBeforeTheBodyAndGivesUpOnAStalledBody) {
  testing::LoopbackServer http;
  http.server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    // Eleven bytes are announced but only one is sent before the long sleep.
    res.set_content_provider(11, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write("0", 1);
                               // Far beyond the stall limit below; the client leaves first.
                               std::this_thread::sleep_for(8s);
                               return false;
                             });
  });
  http.start();

  std::vector<std::string> seen;
  const auto started = std::chrono::steady_clock::now();
  // Both callbacks append to seen, so the order of its entries proves on_status ran before the
  // first body chunk.
  auto reply = net::client().send({.url = http.url("/stall"),
                                   .stall_limit = 1s,
                                   .on_body =
                                       [&](std::string_view chunk) {
                                         seen.emplace_back(chunk);
                                         return true;
                                       },
                                   .on_status =
                                       [&](long status) {
                                         seen.push_back(std::to_string(status));
                                         return true;
                                       }});
  // libcurl averages the speed over a few seconds, so a stall is seen a little after the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  // Either an error or an incomplete reply is accepted, as long as the body is not called
  // complete.
  EXPECT_TRUE(!reply || !reply->complete);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "206");
  EXPECT_EQ(seen[1], "0");
}

// A redirect's body is not the answer: a server that never ends it, or trickles it, must not
// keep the client from the next hop.
TEST(HttpClient, FollowsARedirectOnceItsHeadIsIn) {
  testing::LoopbackServer landing;
  landing.server.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  landing.start();
  struct Case {
    const char* name;
    std::chrono::milliseconds pause;  // between body bytes
  };
  for (const Case& c : {Case{"endless body", 0ms}, Case{"a byte every 0.5 s", 500ms}}) {
    SCOPED_TRACE(c.name);
    // Announces a billion-byte body after a 302, then sends either 16 KiB blocks with no pause or
    // a single byte every 0.5 s.
    testing::RawServer hostile([&](testing::RawServer::Connection& connection) {
      if (!connection.send("HTTP/1.1 302 Found\r\nLocation: " + landing.url("/landing") +
                           "\r\nContent-Length: 1000000000\r\n\r\n")) {
        return;
      }
      const std::string chunk(c.pause.count() > 0 ? 1 : 16384, 'x');
      while (connection.send(chunk) && connection.pause(c.pause)) {
      }
    });
    // Both without a stall limit set and with 2 s, a limit that a byte every 0.5 s would keep
    // alive, the client must move on to the landing page.
    for (auto stall_limit : {0s, 2s}) {
      auto reply = net::client().send(
          {.url = hostile.url("/moved"), .timeout = 10s, .stall_limit = stall_limit});
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->body, "landed");
    }
  }
}

// The stall limit counts from the start of the request: only body bytes of the final reply
// wind it back, so neither a head that trickles in nor a chain of slow redirects holds the
// request beyond it. Each server gives up by itself after a while, long after the limit.
TEST(HttpClient, TheStallLimitCountsHeadsAndRedirects) {
  struct Case {
    const char* name;
    testing::RawServer::Handler handler;
  };
  const Case cases[] = {
      {"a head line every 0.3 s",
       [](testing::RawServer::Connection& connection) {
         if (!connection.send("HTTP/1.1 200 OK\r\n")) return;
         for (int i = 0; i < 40 && connection.pause(300ms); ++i) {
           if (!connection.send("X-Slow-" + std::to_string(i) + ": 1\r\n")) return;
         }
       }},
      {"redirects to itself, each after 0.4 s",
       [](testing::RawServer::Connection& connection) {
         if (!connection.pause(400ms)) return;
         connection.send("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer hostile(c.handler);
    auto reply = net::client().send({.url = hostile.url("/slow"), .stall_limit = 1s});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Timeout was reached");
  }
}

// Cancel ends a request whatever it is waiting for.
TEST(HttpClient, CancelEndsTheRequestInEveryPhase) {
  struct Case {
    const char* name;
    testing::RawServer::Handler handler;
  };
  // The three cases cover each phase: before any byte, during the head, and during the body, with
  // 5 of 10 announced bytes sent.
  const Case cases[] = {
      {"no reply at all",
       [](testing::RawServer::Connection& connection) { connection.pause(30s); }},
      {"a head that trickles",
       [](testing::RawServer::Connection& connection) {
         if (!connection.send("HTTP/1.1 200 OK\r\n")) return;
         while (connection.pause(200ms) && connection.send("X-Slow: 1\r\n")) {
         }
       }},
      {"a body that stalls",
       [](testing::RawServer::Connection& connection) {
         if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345")) return;
         connection.pause(30s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer hostile(c.handler);
    std::atomic<bool> cancelled{false};
    // Waits until the server has seen the request, then 300 ms more, so the cancel lands in the
    // phase under test.
    std::thread canceller([&] {
      while (hostile.requests().empty()) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      cancelled = true;
    });
    // The 60 s stall limit is far longer than the server's wait, so only the cancel can end these
    // requests.
    auto reply = net::client().send({.url = hostile.url("/held"),
                                     .stall_limit = 60s,
                                     .cancelled = [&] { return cancelled.load(); },
                                     .on_body = [](std::string_view) { return true; }});
    canceller.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "cancelled");
  }
}

TEST(HttpClient, EveryRedirectIsOfferedToTheCallersCheck) {
  testing::LoopbackServer other;
  bool reached = false;
  other.server.Get("/landing", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    res.set_content("landed", "text/plain");
  });
  other.start();
  testing::LoopbackServer first;
  first.server.Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/landing"));
  });
  first.start();

  std::vector<std::string> offered;
  // Records each URL offered and refuses it; a returned string becomes the send's error, while an
  // empty optional lets the hop go ahead.
  auto refuse = [&](const std::string& url) -> std::optional<std::string> {
    offered.push_back(url);
    return "not there";
  };
  auto refused =
      net::client().send({.url = first.url("/moved"), .timeout = 5s, .check_redirect = refuse});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not there");
  // The check receives the absolute target and is called exactly once, before the other server is
  // contacted.
  EXPECT_EQ(offered, std::vector<std::string>{other.url("/landing")});
  EXPECT_FALSE(reached);

  auto allowed = net::client().send(
      {.url = first.url("/moved"), .timeout = 5s, .check_redirect = [](const std::string&) {
         return std::optional<std::string>();
       }});
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->body, "landed");
}

// The registered phrase of a known code; for any other, the server's own words when they are
// fit to show.
TEST(HttpStatus, NamesTheCodeWithItsRegisteredPhraseElseTheServers) {
  // A known phrase wins over the server's, so 409 with "Clash" still gives "409 Conflict".
  // Otherwise the server's phrase is used with its spaces trimmed. An empty phrase, one with a
  // control character, or one of 65 characters leaves the number alone.
  const std::tuple<long, std::string, std::string> cases[] = {
      {404, "", "404 Not Found"},
      {409, "", "409 Conflict"},
      {409, "Clash", "409 Conflict"},
      {451, "", "451 Unavailable For Legal Reasons"},
      {511, "", "511 Network Authentication Required"},
      {418, "I'm a teapot", "418 I'm a teapot"},
      {499, "Client Closed Request", "499 Client Closed Request"},
      {599, "", "599"},
      {599, "  Padded  ", "599 Padded"},
      {599, "bell\a", "599"},
      {599,
       "\xc3\xa9"
       "chec",
       "599"},
      {599, std::string(65, 'x'), "599"},
  };
  for (const auto& [status, server_reason, expected] : cases) {
    EXPECT_EQ(net::status_text(status, server_reason), expected) << status << server_reason;
  }

  // A raw server sends the unlisted code with its own phrase, which must come through in
  // reply.reason.
  testing::RawServer server([](testing::RawServer::Connection& connection) {
    connection.send("HTTP/1.1 499 Client Closed Request\r\nContent-Length: 0\r\n\r\n");
  });
  auto reply = net::client().send({.url = server.url("/x"), .timeout = 5s});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 499);
  EXPECT_EQ(reply->reason, "Client Closed Request");
}

// Servers are checked against the compiled-in roots; test builds add tests/tls/ca.pem to them.
TEST(HttpClient, ChecksServerCertificatesAgainstTheCompiledInRoots) {
#ifndef KAVELO_TEST_ROOT_TRUSTED
  GTEST_SKIP() << "built without the test root";
#else
  auto serve = [](const char* name) {
    const std::string dir = KAVELO_TLS_DIR;
    auto server = std::make_unique<httplib::SSLServer>((dir + "/" + name + ".pem").c_str(),
                                                       (dir + "/" + name + ".key").c_str());
    server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    return server;
  };
  // The "server" certificate must be accepted and the "stranger" one refused, each served by its
  // own TLS server on a fresh port.
  for (const auto& [name, trusted] : {std::pair{"server", true}, std::pair{"stranger", false}}) {
    SCOPED_TRACE(name);
    auto server = serve(name);
    ASSERT_TRUE(server->is_valid());
    const int port = server->bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
    auto reply = net::client().send(
        {.url = "https://127.0.0.1:" + std::to_string(port) + "/hello", .timeout = 5s});
    EXPECT_EQ(reply.has_value(), trusted) << (reply ? "" : reply.error());
    if (reply) {
      EXPECT_EQ(reply->body, "hello");
    }
    server->stop();
    thread.join();
  }
#endif
}

}  // namespace
}  // namespace kavelo
