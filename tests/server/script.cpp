/*
 * Holds the current test's rules and the log of received requests behind one mutex, and parses
 * rules from JSON. replace parses every rule before it takes the lock, so a malformed rule leaves
 * the previous script in force. take returns a copy of the first matching rule and counts down its
 * uses. record appends one JSON entry per request. drop_connection closes one client's connection
 * from the server side by matching ports.
 */
#include "server/script.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

namespace kavelo::testing {
namespace {

using Json = nlohmann::ordered_json;

// Returns the rule, or nullopt with error set. A missing or non-string path is checked up front.
// Any other member of the wrong type, such as "times": "two", makes get throw, and the library's
// message becomes the error.
std::optional<Rule> parse_rule(const Json& value, std::string& error) {
  if (!value.is_object() || !value.contains("path") || !value["path"].is_string()) {
    error = "each rule needs a string \"path\"";
    return std::nullopt;
  }
  Rule rule;
  try {
    rule.path = value["path"].get<std::string>();
    if (value.contains("method")) rule.method = value["method"].get<std::string>();
    // A times of 0 or less is accepted here. take still returns such a rule once and then erases
    // it, because the decrement leaves the count at or below zero.
    if (value.contains("times")) rule.times = value["times"].get<int>();
    if (value.contains("delay_ms")) rule.delay_ms = value["delay_ms"].get<int>();
    if (value.contains("drop")) rule.drop = value["drop"].get<bool>();
    if (value.contains("redirect")) rule.redirect = value["redirect"].get<std::string>();
    if (value.contains("status")) rule.status = value["status"].get<int>();
    if (value.contains("body")) rule.body = value["body"].get<std::string>();
    if (value.contains("content_type"))
      rule.content_type = value["content_type"].get<std::string>();
    if (value.contains("ignore_range")) rule.fault.ignore_range = value["ignore_range"].get<bool>();
    if (value.contains("size_delta")) rule.fault.size_delta = value["size_delta"].get<long>();
    if (value.contains("drop_after"))
      rule.fault.drop_after = value["drop_after"].get<std::size_t>();
    if (value.contains("trickle_ms")) rule.fault.trickle_ms = value["trickle_ms"].get<int>();
    // Checked last, so "json" overrides both "body" and "content_type" when a rule gives several
    // of them.
    if (value.contains("json")) {
      rule.body = value["json"].dump();
      rule.content_type = "application/json";
    }
  } catch (const Json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  return rule;
}

}  // namespace

std::optional<std::string> Script::replace(const Json& rules) {
  // Also reached by the discarded value the control route produces for unparsable JSON, which is
  // not an array.
  if (!rules.is_array()) return "the script is a JSON array of rules";
  std::vector<Rule> parsed;
  // The whole array is parsed before locking, so the lock guards only the swap. A bad rule at any
  // position discards the rules parsed before it.
  for (const Json& value : rules) {
    std::string error;
    auto rule = parse_rule(value, error);
    if (!rule) return error;
    parsed.push_back(std::move(*rule));
  }
  std::lock_guard lock(mutex_);
  rules_ = std::move(parsed);
  return std::nullopt;
}

std::optional<Rule> Script::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // A rule without a method matches every method. Rules are tried in array order, so the first
    // match wins even when a later rule is more specific.
    if (it->path != path || (it->method && *it->method != method)) continue;
    Rule rule = *it;
    // The count is decremented in place while the returned copy keeps the earlier value. A rule
    // with times 2 matches twice and is erased on the second take. Rules without times are never
    // removed.
    if (it->times && --*it->times <= 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

void Script::record(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    // httplib keeps headers in a multimap, so only the first value of a repeated header name is
    // recorded.
    if (!headers.contains(name)) headers[name] = value;
  }
  Json entry = {{"method", req.method},
                {"path", req.path},
                {"target", req.target},
                {"headers", headers},
                {"body", req.body}};
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(entry));
}

Json Script::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Script::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  // Assigned an empty array so that requests() keeps dumping as [] after a reset.
  requests_ = Json::array();
}

void drop_connection(int server_port, int client_port) {
  // httplib does not hand its handlers the socket, so find it among this process's
  // descriptors by its two ports.
  std::error_code ec;
  // The error_code overload turns an unreadable /proc/self/fd into an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Names that are not numbers give 0. Descriptors that are not connected IPv4 sockets fail
    // getsockname, getpeername or the family check and are skipped.
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    // Ports are compared in host order. shutdown ends both directions on the socket while leaving
    // the descriptor itself open for httplib.
    if (ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == client_port) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
}

}  // namespace kavelo::testing
