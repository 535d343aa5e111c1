#include "background/deep_link.hpp"

#include "background/window.hpp"
#include "platform/shell.hpp"

namespace kavelo::background {
namespace {

constexpr std::string_view prefix = "kavelo://";
constexpr std::size_t max_id_bytes = 40;

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > max_id_bytes) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<DeepLink> parse_link(std::string_view url) {
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view action = rest.substr(0, slash);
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
