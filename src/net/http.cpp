#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/identity.hpp"
#include "net/root_certificates.hpp"

namespace kavelo::net {
namespace {

constexpr long connect_timeout_seconds = 10;
constexpr long streamed_chunk_bytes = 256 * 1024;
constexpr long max_redirects = 10;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

struct Transfer {
  const HttpRequest& request;
  CURL* handle = nullptr;
  HttpResponse response;
  bool too_large = false;
  bool status_told = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (transfer.request.on_body) {
    // libcurl hands over only the final reply's body, so its status is known by now.
    if (!transfer.status_told && transfer.request.on_status) {
      transfer.status_told = true;
      long status = 0;
      curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
      if (!transfer.request.on_status(status)) return 0;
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
  auto& headers = static_cast<Transfer*>(user)->response.headers;
  std::string_view line(data, size * count);
  // A status line starts the head of a new reply (after a redirect or a 100 Continue).
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
      s.remove_suffix(1);
    }
    return s;
  };
  headers.emplace_back(std::string(trim(line.substr(0, colon))),
                       std::string(trim(line.substr(colon + 1))));
  return line.size();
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

tl::expected<HttpResponse, std::string> Client::send(const HttpRequest& request) const {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return tl::unexpected(std::string("cannot create an HTTP request"));
  CURL* h = curl.get();
  Transfer transfer{request, h, {}, false, false};
  curl_blob roots{const_cast<char*>(root_certificates_pem.data()), root_certificates_pem.size(),
                  CURL_BLOB_NOCOPY};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Streamed bodies are packages of up to gigabytes: larger chunks mean a quarter of the reads
  // and writes per byte, with memory still flat.
  if (request.on_body) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, streamed_chunk_bytes);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.stall_limit.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Only web addresses, also after a redirect: a server must not steer us to file: or others.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  }
  if (request.body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(raw_headers,
                                                                          curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (rc == CURLE_OK) return std::move(transfer.response);
  // Failures while the body streams in still leave a reply; everything else means none came.
  const bool body_failed = rc == CURLE_WRITE_ERROR || rc == CURLE_PARTIAL_FILE ||
                           rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING;
  if (!body_failed || transfer.response.status < 100) {
    return tl::unexpected(std::string(curl_easy_strerror(rc)));
  }
  transfer.response.complete = false;
  transfer.response.error = transfer.too_large ? "reply too large" : curl_easy_strerror(rc);
  return std::move(transfer.response);
}

Client client() {
  return Client{};
}

}  // namespace kavelo::net
