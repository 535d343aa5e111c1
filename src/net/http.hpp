#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::optional<std::string> body{};
  // Overall limit for the whole exchange; zero means none.
  std::chrono::milliseconds timeout{0};
  // A transfer whose body makes no progress for this long fails as timed out; zero means
  // never. For long downloads, where an overall limit would not do. The clock starts with the
  // request and only body bytes of the final reply wind it back: connecting, every reply head
  // and every redirect count against it, so a server that trickles headers or redirects
  // cannot hold the request for ever.
  std::chrono::milliseconds stall_limit{0};
  // When set, asked at least once a second while the request runs (connecting and waiting
  // included); true ends it at once with the error `cancelled_text`.
  std::function<bool()> cancelled{};
  // When set, asked before a redirect is followed, with the absolute address it leads to; an
  // error text refuses it, and the send fails with that text.
  std::function<std::optional<std::string>(const std::string& url)> check_redirect{};
  // When set, body bytes are handed here as they arrive instead of being collected;
  // returning false aborts the transfer.
  std::function<bool(std::string_view chunk)> on_body{};
  // With on_body: called once with the final reply's status before its first body byte is
  // handed over (not at all for an empty body); returning false aborts the transfer.
  std::function<bool(long status)> on_status{};
  // A collected body larger than this aborts the transfer.
  std::size_t max_body_bytes = 64u << 20;
};

// The error of a send that `HttpRequest::cancelled` ended.
inline constexpr std::string_view cancelled_text = "cancelled";

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase as the server wrote it (may be empty)
  Headers headers;     // of the final reply after redirects; names as the server wrote them
  std::string body;
  // False when the reply head arrived but the body did not arrive whole (the connection
  // broke, the body stalled past the time limit, was too large, or on_body aborted); `error`
  // then says why.
  bool complete = true;
  std::string error;

  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

// The one HTTP client configuration of the launcher: User-Agent "KAVELO-Launcher/0.11.0",
// 10 s to connect, up to 10 redirects, HTTP/1.1, proxies from the environment, servers checked
// against the compiled-in root list only. Each send uses a fresh connection.
//
// A redirect's own body is never read: the next hop starts once its head is in.
//
// Redirects: 301, 302 and 303 continue a request that had a body as a GET without it (303
// always as a GET, HEAD kept); 307 and 308 repeat method and body, and take anything but a
// plain GET or HEAD only to the same origin. No redirect leads from https to http, and
// credentials (Authorization, Cookie) never go on to another origin.
class Client {
 public:
  // Fails with the transfer's error text when no reply head arrived (no connection, name or
  // TLS failure, timeout, too many redirects, a redirect refused by the rules above).
  tl::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
};

// A newly built client.
Client client();

}  // namespace kavelo::net
