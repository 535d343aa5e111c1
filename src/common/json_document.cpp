#include "common/json_document.hpp"

#include <set>

#include "common/json_tree_builder.hpp"

namespace kavelo::json {

bool Node::is_object() const {
  return element_ && element_->is_object();
}

bool Node::is_array() const {
  return element_ && element_->is_array();
}

std::optional<std::string_view> Node::string() const {
  if (!element_ || !element_->is_string()) return std::nullopt;
  return element_->get_string().value_unsafe();
}

Node Node::member(std::string_view name) const {
  Node found;
  if (!is_object()) return found;
  // Taken out of the result first: the range would otherwise refer into a temporary.
  const simdjson::dom::object fields = element_->get_object().value_unsafe();
  for (simdjson::dom::key_value_pair field : fields) {
    if (field.key == name) found = Node(field.value);
  }
  return found;
}

std::vector<Node> Node::items() const {
  std::vector<Node> out;
  if (!is_array()) return out;
  const simdjson::dom::array array = element_->get_array().value_unsafe();
  for (simdjson::dom::element item : array) out.emplace_back(item);
  return out;
}

Json Node::to_json() const {
  if (!element_) return nullptr;
  detail::TreeBuilder builder;
  // A document is never deeper than the builder's limit, so the replay always completes.
  detail::replay(*element_, builder);
  return std::move(builder.result);
}

namespace {

std::optional<std::string> repeated_member(simdjson::dom::element element) {
  if (element.is_array()) {
    const simdjson::dom::array items = element.get_array().value_unsafe();
    for (simdjson::dom::element item : items) {
      if (auto name = repeated_member(item)) return name;
    }
  } else if (element.is_object()) {
    // Names point into the document, which outlives the set.
    std::set<std::string_view> names;
    const simdjson::dom::object fields = element.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair field : fields) {
      if (!names.insert(field.key).second) return std::string(field.key);
      if (auto name = repeated_member(field.value)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Document::repeated_member() const {
  return json::repeated_member(root_);
}

tl::expected<Document, std::string> Document::parse(const std::string& text) {
  if (text.find('\0') == std::string::npos && !text.empty()) {
    Document document;
    document.parser_ = std::make_unique<simdjson::dom::parser>();
    if (!document.parser_->allocate(text.size(), max_depth) &&
        !document.parser_->parse(text).get(document.root_)) {
      return document;
    }
  }
  // The other reader words the fault, or takes what the fast one refuses.
  auto value = parse_reporting(text);
  if (!value) return tl::unexpected(value.error());
  return tl::unexpected(std::string("a number beyond 64 bits"));
}

}  // namespace kavelo::json
