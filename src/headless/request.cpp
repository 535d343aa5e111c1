/*
 * Validates one input line as a request object and builds the call from it, answering each defect
 * with its own refusal text.
 */
#include "headless/request.hpp"

#include "common/identity.hpp"

namespace kavelo::headless {

tl::expected<Request, std::string> parse_request(std::string_view line) {
  using Refusal = tl::unexpected<std::string>;
  // Checked before parsing so an oversized line, such as one cut by the line reader at
  // max_request_bytes + 1, is refused without being parsed.
  if (line.size() > max_request_bytes) return Refusal("invalid request: line too long");
  auto value = json::parse(line);
  if (!value || !value->is_object()) return Refusal("invalid request: not a JSON object");

  auto id = value->find("id");
  if (id == value->end() || !(id->is_number_integer() || id->is_string())) {
    return Refusal("invalid request: \"id\" must be an integer or a string");
  }
  auto cmd = value->find("cmd");
  if (cmd == value->end() || !cmd->is_string()) {
    return Refusal("invalid request: \"cmd\" must be a string");
  }
  // A missing args becomes an empty object, and a missing window the main window's label.
  Json args = Json::object();
  if (auto it = value->find("args"); it != value->end()) {
    if (!it->is_object()) return Refusal("invalid request: \"args\" must be an object");
    args = std::move(*it);
  }
  std::string window(identity::main_window);
  if (auto it = value->find("window"); it != value->end()) {
    if (!it->is_string()) return Refusal("invalid request: \"window\" must be a string");
    window = it->get<std::string>();
  }
  return Request{std::move(*id), std::move(window), {cmd->get<std::string>(), std::move(args)}};
}

}  // namespace kavelo::headless
