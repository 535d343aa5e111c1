#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kavelo::testing {

// One scripted answer. Members of a rule object, all optional but "path":
//   "method"       match only this method (exact)
//   "path"         match this path (without the query), exactly
//   "times"        apply this many times, then drop the rule (default: always)
//   "delay_ms"     wait this long first; alone, the request then goes to its normal route
//   "drop"         true: close the connection without any reply
//   "redirect"     answer 302 with this Location
//   "status"       answer with this status ...
//   "body"         ... and this raw body ("content_type" default "text/plain"), or
//   "json"         ... this JSON value as the body (application/json)
// Faults applied to the file the origin would serve for the path (packages):
//   "ignore_range" true: the whole file with 200, whatever "Range" asked for
//   "size_delta"   serve the file this many bytes shorter (negative) or longer (positive)
//   "drop_after"   send this many body bytes, then cut the connection
//   "trickle_ms"   send the body in 1 KiB pieces this many milliseconds apart
struct FileFault {
  bool ignore_range = false;
  long size_delta = 0;
  std::optional<std::size_t> drop_after;
  int trickle_ms = 0;

  bool any() const { return ignore_range || size_delta != 0 || drop_after || trickle_ms > 0; }
};

struct Rule {
  std::optional<std::string> method;
  std::string path;
  std::optional<int> times;
  int delay_ms = 0;
  bool drop = false;
  std::optional<std::string> redirect;
  std::optional<int> status;
  std::optional<std::string> body;
  std::string content_type = "text/plain";
  FileFault fault;

  bool answers() const { return drop || redirect || status || body; }
};

// The rules of the current test, and the requests received.
class Script {
 public:
  // Fails with a message when a rule is malformed; the script is then left unchanged.
  std::optional<std::string> replace(const nlohmann::ordered_json& rules);
  // The first matching rule (its use counted), or nullopt.
  std::optional<Rule> take(const std::string& method, const std::string& path);

  void record(const httplib::Request& req);
  nlohmann::ordered_json requests() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  nlohmann::ordered_json requests_ = nlohmann::ordered_json::array();
};

// Cuts the server side of the connection that came from this client port, so the client
// sees the connection close with no reply at all.
void drop_connection(int server_port, int client_port);

}  // namespace kavelo::testing
