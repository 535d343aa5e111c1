#include <curl/curl.h>

#include <memory>

#include "app/commands.hpp"
#include "command/args.hpp"

namespace kavelo::app::commands {
namespace {

constexpr std::size_t max_url_bytes = 4000;

// The URL's scheme in lower case, or nothing when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

// A web address must parse with a host; curl's parser applies the same rules to it.
bool parses_as_web_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  bool has_host =
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host != '\0';
  curl_free(host);
  return has_host;
}

bool acceptable(const std::string& url) {
  auto scheme = scheme_of(url);
  if (!scheme) return false;
  if (*scheme == "mailto") return url.size() > 7;
  return *scheme == "https" && parses_as_web_url(url);
}

}  // namespace

command::Reply open_external(const command::Call& call, command::Context& context) {
  auto url = command::args::string(call, "url");
  if (!url) return tl::unexpected(url.error());
  if (!acceptable(*url) || url->size() > max_url_bytes) return command::fail_local("refused url");
  // The text goes to the opener unchanged, as a single argument and never through a shell.
  auto opened = context.platform.system.open_url(*url);
  if (!opened) return command::fail_local(opened.error());
  return Json(nullptr);
}

}  // namespace kavelo::app::commands
