#include "background/deep_link.hpp"

#include <algorithm>

#include "background/window.hpp"
#include "platform/shell.hpp"

namespace kavelo::background {
namespace {

constexpr std::string_view scheme = "kavelo";
constexpr std::size_t max_id_bytes = 40;

// ASCII only: the process locale must not change what a scheme matches.
bool is_lower_of(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > max_id_bytes) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool has_link_scheme(std::string_view text) {
  // Schemes are case-insensitive; on this desktop links arrive as the raw argument, not as a
  // parser's lower-cased scheme.
  return text.size() > scheme.size() && text[scheme.size()] == ':' &&
         is_lower_of(text.substr(0, scheme.size()), scheme);
}

std::optional<DeepLink> parse_link(std::string_view url) {
  if (!has_link_scheme(url) || url.substr(scheme.size()).substr(0, 3) != "://") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size() + 3);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view action = rest.substr(0, slash);
  // Everything after the first slash is the id, so "app/a/b" gives the id "a/b", which valid_id
  // refuses because of the slash.
  std::string_view id = rest.substr(slash + 1);
  if (action != "app" && action != "update") return std::nullopt;
  if (!valid_id(id)) return std::nullopt;
  return DeepLink{std::string(action), std::string(id)};
}

void open_link(platform::Shell& shell, std::string_view url) {
  auto link = parse_link(url);
  if (!link) return;
  show_main(shell);
  Json payload = Json::object();
  payload["action"] = link->action;
  payload["id"] = link->id;
  (void)shell.emit("deeplink", payload);
}

void open_links(platform::Shell& shell, std::string_view batch) {
  Json urls = json::parse(batch).value_or(Json());
  if (!urls.is_array()) return;
  for (const Json& url : urls) {
    if (url.is_string()) open_link(shell, url.get_ref<const std::string&>());
  }
}

}  // namespace kavelo::background
