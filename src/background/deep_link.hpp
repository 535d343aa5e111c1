#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kavelo::platform {
class Shell;
}

namespace kavelo::background {

// A kavelo:// link the launcher accepts: "app" shows a product, "update" shows its update.
struct DeepLink {
  std::string action;
  std::string id;

  bool operator==(const DeepLink&) const = default;
};

// Whether the text starts with the launcher's scheme and ":", in any letter case.
bool has_link_scheme(std::string_view text);

// kavelo://<app|update>/<id> with any number of trailing "/" (the scheme in any letter case);
// the id is 1 to 40 characters of a-z, 0-9 and "-". Anything else is no link.
std::optional<DeepLink> parse_link(std::string_view url);

// Main thread. An accepted link shows the window and sends the "deeplink" event; any other
// text has no effect at all.
void open_link(platform::Shell& shell, std::string_view url);

// Main thread. A batch of links as the deep-link service delivers it: a JSON array of URL
// texts, handled in order. A batch that does not parse is dropped whole.
void open_links(platform::Shell& shell, std::string_view batch);

}  // namespace kavelo::background
