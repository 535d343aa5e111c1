#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/identity.hpp"
#include "net/root_certificates.hpp"

namespace kavelo::net {
namespace {

constexpr long connect_timeout_seconds = 10;
constexpr long streamed_chunk_bytes = 256 * 1024;
constexpr long max_redirects = 10;
using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// What outlives one hop of a send: when the body last made progress, and why the send was
// stopped from outside.
struct Watch {
  const HttpRequest& request;
  Clock::time_point last_progress = Clock::now();
  bool stalled = false;
  bool cancelled = false;

  // Asked regularly by libcurl while a hop runs, also when nothing arrives.
  bool must_stop() {
    if (request.cancelled && request.cancelled()) cancelled = true;
    if (request.stall_limit.count() > 0 && Clock::now() - last_progress > request.stall_limit) {
      stalled = true;
    }
    return cancelled || stalled;
  }
};

struct Transfer {
  const HttpRequest& request;
  Watch& watch;
  HttpResponse response;
  bool too_large = false;
  bool head_done = false;    // the head of the final (not 1xx) reply has arrived
  bool redirecting = false;  // that reply is a redirect: its body is not the answer
  bool status_told = false;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (transfer.redirecting) return 0;  // never reached: the head already ended the hop
  if (!chunk.empty()) transfer.watch.last_progress = Clock::now();
  if (transfer.request.on_body) {
    // Redirects are skipped above, so the status read from the head is the final reply's.
    if (!transfer.status_told && transfer.request.on_status) {
      transfer.status_told = true;
      if (!transfer.request.on_status(transfer.response.status)) return 0;
    }
    return transfer.request.on_body(chunk) ? chunk.size() : 0;
  }
  if (transfer.response.body.size() + chunk.size() > transfer.request.max_body_bytes) {
    transfer.too_large = true;
    return 0;
  }
  transfer.response.body.append(chunk);
  return chunk.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto& headers = transfer.response.headers;
  std::string_view line(data, size * count);
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    return s;
  };
  // A status line starts the head of a new reply (after a 100 Continue).
  if (line.starts_with("HTTP/")) {
    headers.clear();
    transfer.response.status = 0;
    transfer.response.reason.clear();
    if (line.size() >= 12) {
      long status = 0;
      for (char c : line.substr(9, 3)) status = status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
      transfer.response.status = status;
      if (line.size() > 13) transfer.response.reason = trim(line.substr(13));
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    const long status = transfer.response.status;
    if (status >= 200) {
      transfer.head_done = true;
      transfer.redirecting = is_redirect(status) && transfer.response.header("location");
      // A redirect's body is not the answer and may never end: the hop ends with its head.
      if (transfer.redirecting) return 0;
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  headers.emplace_back(std::string(trim(line.substr(0, colon))),
                       std::string(trim(line.substr(colon + 1))));
  return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->watch.must_stop() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const std::string& user_agent() {
  static const std::string agent =
      std::string(identity::product_name) + "-Launcher/" + std::string(identity::version);
  return agent;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// One request as it goes out on one hop of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct Exchanged {
  HttpResponse response;
  std::optional<std::string> redirect;  // the absolute address the reply sends us on to
};

// A Location value made absolute against the address that gave it, as libcurl would follow it.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (!url || location.empty() ||
      curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string absolute(text);
  curl_free(text);
  return absolute;
}

// One exchange on a fresh handle; redirects are not followed here.
tl::expected<Exchanged, std::string> exchange(const HttpRequest& request, Watch& watch,
                                              const Hop& hop, std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::unexpected(std::string("cannot create an HTTP request"));
  CURL* h = curl.get();

  Transfer transfer{request, watch, {}};
  curl_blob roots{const_cast<char*>(root_certificates_pem.data()), root_certificates_pem.size(),
                  CURL_BLOB_NOCOPY};

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Streamed bodies are packages of up to gigabytes: larger chunks mean a quarter of the reads
  // and writes per byte, with memory still flat.
  if (request.on_body) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, streamed_chunk_bytes);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (request.stall_limit.count() > 0 || request.cancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Only web addresses: a server must not steer us to file: or others.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  // A body makes libcurl send POST unless the method is named explicitly, so a GET with a
  // body goes out as a custom request.
  if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (hop.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
  }

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : hop.headers) {
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  }
  if (hop.body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(raw_headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (watch.cancelled) return tl::unexpected(std::string(cancelled_text));
  if (watch.stalled) rc = CURLE_OPERATION_TIMEDOUT;
  Exchanged out;
  if (transfer.redirecting) {
    // The hop was ended on purpose once the head was in, before libcurl resolved the address.
    auto next = resolve(hop.url, transfer.response.header("location").value_or(""));
    if (!next) return tl::unexpected(std::string("unusable redirect"));
    out.redirect = std::move(next);
    out.response = std::move(transfer.response);
    return out;
  }
  if (rc != CURLE_OK) {
    // Failures once the head is in (the body broke off, stalled past the time limit, was too
    // large or refused) still leave a reply whose status counts; anything earlier means none.
    const bool body_failed = rc == CURLE_WRITE_ERROR || rc == CURLE_PARTIAL_FILE ||
                             rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING ||
                             rc == CURLE_OPERATION_TIMEDOUT;
    if (!body_failed || !transfer.head_done || transfer.response.status < 100) {
      return tl::unexpected(std::string(curl_easy_strerror(rc)));
    }
    transfer.response.complete = false;
    transfer.response.error = transfer.too_large ? "reply too large" : curl_easy_strerror(rc);
  }
  out.response = std::move(transfer.response);
  return out;
}

// Scheme, host and port of an absolute address; nullopt when it does not parse.
std::optional<std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                             std::pair{CURLUPART_PORT, unsigned(CURLU_DEFAULT_PORT)}}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) != CURLUE_OK || value == nullptr) {
      return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    origin += text + "|";
  }
  return origin;
}

void drop_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [name](const auto& header) { return same_name(header.first, name); });
}

// Where the next hop goes and with what, or the reason it must not go.
tl::expected<void, std::string> redirect(Hop& hop, long status, const std::string& next) {
  const auto from = origin_of(hop.url);
  const auto to = origin_of(next);
  if (!from || !to) return tl::unexpected(std::string("unusable redirect"));
  const bool secure_before = from->starts_with("https|");
  if (!to->starts_with("https|") && !to->starts_with("http|")) {
    return tl::unexpected(std::string("redirect to an address that is not http or https"));
  }
  if (secure_before && !to->starts_with("https|")) {
    return tl::unexpected(std::string("redirect from https to http refused"));
  }
  const bool same_origin = *from == *to;
  if (status == 307 || status == 308) {
    // Method and body are repeated as they are, which only the same server may receive.
    const bool plain_read = !hop.body && (hop.method == "GET" || hop.method == "HEAD");
    if (!plain_read && !same_origin) {
      return tl::unexpected(std::string("redirect of a request with a body to another server"));
    }
  } else if (hop.body || status == 303) {
    // The body was meant for the first address; what follows is a plain read of the answer.
    if (hop.method != "HEAD" || hop.body) hop.method = "GET";
    hop.body.reset();
    drop_header(hop.headers, "Content-Type");
  }
  if (!same_origin) {
    // Credentials belong to the server they were given for.
    drop_header(hop.headers, "Authorization");
    drop_header(hop.headers, "Cookie");
  }
  hop.url = next;
  return {};
}

}  // namespace

tl::expected<HttpResponse, std::string> Client::send(const HttpRequest& request) const {
  init_curl_once();
  Watch watch{request};
  const bool limited = request.timeout.count() > 0;
  const auto deadline = Clock::now() + request.timeout;
  Hop hop{request.method, request.url, request.headers, request.body};
  for (long redirects = 0;; ++redirects) {
    std::chrono::milliseconds left{0};
    if (limited) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return tl::unexpected(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
    }
    auto exchanged = exchange(request, watch, hop, left);
    if (!exchanged) return tl::unexpected(exchanged.error());
    if (!exchanged->redirect) return std::move(exchanged->response);
    if (redirects == max_redirects) {
      return tl::unexpected(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
    }
    if (request.check_redirect) {
      if (auto refused = request.check_redirect(*exchanged->redirect)) {
        return tl::unexpected(std::move(*refused));
      }
    }
    if (auto next = redirect(hop, exchanged->response.status, *exchanged->redirect); !next) {
      return tl::unexpected(next.error());
    }
  }
}

Client client() {
  return Client{};
}

}  // namespace kavelo::net
