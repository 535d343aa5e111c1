#include "google/sign_in.hpp"

#include <curl/curl.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "api/account.hpp"
#include "api/api.hpp"
#include "google/loopback.hpp"
#include "google/pkce.hpp"

namespace kavelo::google {
namespace {

constexpr std::string_view not_enabled = "Google sign-in is not enabled on this server.";
constexpr std::string_view timed_out = "Google sign-in timed out.";
constexpr std::string_view mismatch = "Sign-in response did not match. Try again.";

// Connections waiting for their request at once; a browser opens a few spare ones, and more
// than this only means someone is knocking, so the oldest is dropped.
constexpr std::size_t max_waiting_connections = 32;

// What the server needs to finish the sign-in.
struct Grant {
  std::string code;
  std::string verifier;
  std::string redirect;  // exactly as sent to Google
};

tl::unexpected<ApiError> local(std::string_view text) {
  return tl::unexpected(ApiError::local(std::string(text)));
}

// The request target: the second piece of the request split at white space, "/" when
// there is none.
std::string request_target(std::string_view request) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  std::size_t i = 0;
  for (int piece = 0; piece < 2; ++piece) {
    while (i < request.size() && is_space(request[i])) ++i;
    const std::size_t start = i;
    while (i < request.size() && !is_space(request[i])) ++i;
    if (start == i) return "/";
    if (piece == 1) return std::string(request.substr(start, i - start));
  }
  return "/";
}

// The query of the redirect, read by parsing "http://127.0.0.1" and the request target as a
// URL, so that what the browser sent is read the way a URL is; "?" and the raw query, or ""
// when it has none. A target that does not make a URL fails with the parser's text.
tl::expected<std::string, std::string> redirect_query(const std::string& target) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return tl::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  const std::string text = "http://127.0.0.1" + target;
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return tl::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* query = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK || query == nullptr) {
    return std::string();
  }
  std::string out = "?" + std::string(query);
  curl_free(query);
  return out;
}

// What one browser request means for the sign-in.
struct Outcome {
  bool finished = false;  // false: an icon, a probe; keep waiting
  tl::expected<std::string, ApiError> code{""};
};

// Answers one request. The browser's tab gets its page before the caller hears the outcome.
Outcome answer(Connection& connection, std::string_view request, std::string_view state) {
  const auto read = redirect_members(request);
  if (!read) return {true, local(read.error())};  // closed without a reply
  const auto& members = *read;
  const auto code = members.find("code");
  const auto error = members.find("error");
  if (code == members.end() && error == members.end()) {
    connection.reply_and_close(not_found_reply());
    return {};
  }
  connection.reply_and_close(done_reply());

  const auto sent_state = members.find("state");
  if (sent_state == members.end() || sent_state->second != state) return {true, local(mismatch)};
  if (error != members.end()) {
    if (error->second == "access_denied") return {true, local("cancelled")};
    return {true, local("Google: " + error->second)};
  }
  return {true, code->second};
}

// Answers browser requests until one carries "code" or "error"; returns the code. Every
// connection is watched at once, so spare connections a browser opens and never uses (each
// dropped after `idle_limit`) and ones that reset never hold up the redirect.
tl::expected<std::string, ApiError> wait_for_code(LoopbackListener& listener,
                                                  std::string_view state,
                                                  Clock::time_point deadline,
                                                  std::chrono::milliseconds idle_limit) {
  struct Waiting {
    Connection connection;
    Clock::time_point idle_deadline;
  };
  std::vector<Waiting> waiting;
  std::vector<pollfd> watched;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return local(timed_out);
    std::erase_if(waiting, [now](const Waiting& w) { return w.idle_deadline <= now; });

    auto wake = deadline;
    watched.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const auto& w : waiting) {
      watched.push_back(pollfd{w.connection.fd(), POLLIN, 0});
      wake = std::min(wake, w.idle_deadline);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    const int slice = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
    const int ready = ::poll(watched.data(), watched.size(), slice);
    if (ready < 0 && errno != EINTR) return local(std::system_category().message(errno));
    if (ready <= 0) continue;

    // Connections from the back, so erasing one keeps the indices of those still to look at.
    for (std::size_t i = watched.size(); i-- > 1;) {
      if (watched[i].revents == 0) continue;
      auto& connection = waiting[i - 1].connection;
      auto request = connection.receive();
      if (request && !request->empty()) {
        Outcome outcome = answer(connection, *request, state);
        if (outcome.finished) return outcome.code;
      }
      // Answered, closed or reset: either way this connection is done.
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    if (watched[0].revents != 0) {
      auto accepted = listener.accept_waiting();
      if (!accepted) return local(accepted.error());
      if (*accepted) {
        if (waiting.size() == max_waiting_connections) waiting.erase(waiting.begin());
        waiting.push_back({std::move(**accepted), Clock::now() + idle_limit});
      }
    }
  }
}

}  // namespace

tl::expected<std::map<std::string, std::string>, std::string> redirect_members(
    std::string_view request) {
  auto query = redirect_query(request_target(request));
  if (!query) return tl::unexpected(query.error());
  return query_members(*query);
}

std::optional<std::string> client_id(api::Session& session) {
  auto reply = api::call(session, "GET", "/v1/auth/google/config", std::nullopt);
  if (!reply || !reply->is_object()) return std::nullopt;
  auto id = reply->find("client_id");
  if (id == reply->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

tl::expected<void, std::string> open_browser(platform::System& system, std::string_view url) {
  if (auto opened = system.open_url(url); !opened) {
    return tl::unexpected("Cannot open the browser: " + opened.error());
  }
  return {};
}

command::Reply google_config(const command::Call&, command::Context& context) {
  auto id = client_id(context.api);
  return id ? Json(*id) : Json(nullptr);
}

command::Reply google_login(const command::Call&, command::Context& context) {
  auto id = client_id(context.api);
  if (!id) return command::fail_local(std::string(not_enabled));

  auto grant = [&]() -> tl::expected<Grant, ApiError> {
    // The listener lives in this scope only, so every way out closes the port.
    auto listener = LoopbackListener::open();
    if (!listener) return local(listener.error());
    const std::string redirect = redirect_uri(listener->port());
    const std::string verifier = random_b64(2);
    const std::string state = random_b64(1);
    const std::string url = authorization_url(*id, redirect, code_challenge(verifier), state);

    // Opening returns once the browser is on its way; the browser is never waited for.
    if (auto opened = open_browser(context.platform.system, url); !opened) {
      return local(opened.error());
    }
    const auto deadline = Clock::now() + context.api.sign_in_limit;
    auto received = wait_for_code(*listener, state, deadline, context.api.browser_idle_limit);
    if (!received) return tl::unexpected(received.error());
    return Grant{std::move(*received), verifier, redirect};
  }();
  if (!grant) return command::fail(grant.error());

  Json body = Json::object();
  body["code"] = grant->code;
  body["code_verifier"] = grant->verifier;
  body["device"] = api::device_info(context.platform.system);
  body["redirect_uri"] = grant->redirect;
  auto reply = api::call(context.api, "POST", "/v1/auth/google", body);
  if (!reply) return command::fail(reply.error());
  auto kept = api::after_auth(context.api, *reply);
  if (!kept) return command::fail(kept.error());
  return std::move(*kept);
}

}  // namespace kavelo::google
