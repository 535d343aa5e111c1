// kavelo:// links, the input read both as one link and as a batch of links. An accepted link
// is its re-formed text plus trailing "/" only, and its id is a name safe to join to a folder;
// a batch shows the window and sends one event per accepted link, in order.
#include <string>
#include <vector>

#include "background/deep_link.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"
#include "platform/fake/shell.hpp"
#include "release/names.hpp"

using namespace kavelo;

namespace {

void check_link(std::string_view url) {
  const auto link = background::parse_link(url);
  if (!link) return;
  fuzz::require(link->action == "app" || link->action == "update", "the action is known");
  fuzz::require(installer::safe_name(link->id), "the id is a safe name");
  fuzz::require(
      link->id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos,
      "the id is lower-case letters, digits and -");
  const std::string formed = "kavelo://" + link->action + "/" + link->id;
  // The scheme may come in any letter case.
  std::string lowered_scheme(url.substr(0, 6));
  for (char& c : lowered_scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  fuzz::require(lowered_scheme == "kavelo" && url.substr(6).starts_with(formed.substr(6)) &&
                    url.find_first_not_of('/', formed.size()) == std::string_view::npos,
                "an accepted link is its parts and trailing slashes");
  fuzz::require(background::parse_link(formed) == link, "the re-formed link reads the same");
}

void check_batch(std::string_view batch) {
  std::vector<background::DeepLink> expected;
  // Read as the launcher reads a batch: nlohmann's own entry point would stop at a NUL byte and
  // accept a batch whose trailing bytes the launcher rightly refuses.
  const Json urls = json::parse(batch).value_or(Json());
  if (urls.is_array()) {
    for (const Json& url : urls) {
      if (!url.is_string()) continue;
      if (auto link = background::parse_link(url.get_ref<const std::string&>())) {
        expected.push_back(*link);
      }
    }
  }

  platform::fake::FakeShell shell;
  shell.window_visible = false;
  background::open_links(shell, batch);
  fuzz::require(shell.window_visible == !expected.empty(),
                "the window shows exactly when a link was accepted");
  fuzz::require(shell.events.size() == expected.size(), "one event per accepted link");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [event, payload] = shell.events[i];
    fuzz::require(event == "deeplink", "the event is deeplink");
    fuzz::require(payload == Json{{"action", expected[i].action}, {"id", expected[i].id}},
                  "the events carry the links in order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_link(input);
  check_batch(input);
  return 0;
}
