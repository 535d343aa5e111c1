#include "google/sign_in.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "api/account.hpp"
#include "api/api.hpp"
#include "google/loopback.hpp"
#include "google/pkce.hpp"

namespace kavelo::google {
namespace {

constexpr std::string_view not_enabled = "Google sign-in is not enabled on this server.";
constexpr std::string_view timed_out = "Google sign-in timed out.";
constexpr std::string_view mismatch = "Sign-in response did not match. Try again.";

// How often the wait looks up from the listener to see whether the browser could be opened.
constexpr auto opener_check = std::chrono::milliseconds(100);

// The outcome of opening the browser, which runs beside the wait: on this platform the
// opener may only return once the browser has finished with the URL.
struct Opener {
  std::mutex mutex;
  std::optional<tl::expected<void, std::string>> result;

  std::optional<std::string> failure() {
    std::lock_guard lock(mutex);
    if (result && !*result) return result->error();
    return std::nullopt;
  }
};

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

// Answers browser requests until one carries "code" or "error"; returns the code.
tl::expected<std::string, ApiError> wait_for_code(LoopbackListener& listener,
                                                  std::string_view state, Opener& opener,
                                                  Clock::time_point deadline,
                                                  std::chrono::milliseconds idle_limit) {
  for (;;) {
    if (auto failed = opener.failure()) return local(*failed);
    if (Clock::now() >= deadline) return local(timed_out);
    auto connection = listener.accept(std::min(deadline, Clock::now() + opener_check));
    if (!connection) return local(connection.error());
    if (!*connection) continue;

    auto request = (*connection)->read_once(std::min(deadline, Clock::now() + idle_limit));
    if (!request) return local(request.error());
    if (!*request) continue;  // dropped with the connection; the time limit is checked above

    auto read = redirect_members(**request);
    if (!read) return local(read.error());
    const auto& members = *read;
    const auto code = members.find("code");
    const auto error = members.find("error");
    if (code == members.end() && error == members.end()) {
      (*connection)->reply_and_close(not_found_reply());  // an icon, a probe: keep waiting
      continue;
    }
    (*connection)->reply_and_close(done_reply());

    const auto sent_state = members.find("state");
    if (sent_state == members.end() || sent_state->second != state) return local(mismatch);
    if (error != members.end()) {
      if (error->second == "access_denied") return local("cancelled");
      return local("Google: " + error->second);
    }
    return code->second;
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

    auto opener = std::make_shared<Opener>();
    const auto deadline = Clock::now() + context.api.sign_in_limit;
    context.pool.submit([opener, &system = context.platform.system, url] {
      auto result = open_browser(system, url);
      std::lock_guard lock(opener->mutex);
      opener->result = std::move(result);
    });
    auto received =
        wait_for_code(*listener, state, *opener, deadline, context.api.browser_idle_limit);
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
