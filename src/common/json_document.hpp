#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>
#include <tl/expected.hpp>

#include "common/json.hpp"

namespace kavelo::json {

// One value inside a Document, or no value (a member that is absent). Valid while its
// Document lives.
class Node {
 public:
  Node() = default;
  explicit Node(simdjson::dom::element element) : element_(element) {}

  bool present() const { return element_.has_value(); }
  bool is_object() const;
  bool is_array() const;
  // The text of a string, nullopt for any other value.
  std::optional<std::string_view> string() const;
  // The member `name` of an object; of two members with one name the last counts, as in the
  // Json readers. No value when absent or when this is not an object.
  Node member(std::string_view name) const;
  // The items of an array in order; empty for any other value.
  std::vector<Node> items() const;
  // The value as Json (objects in the order of the text); null when there is no value.
  Json to_json() const;

 private:
  std::optional<simdjson::dom::element> element_;
};

// A parsed JSON text kept in the reader's compact form rather than as a Json tree, for large
// texts that are read rather than changed: several times smaller than the tree and built much
// faster. Accepts exactly what json::parse_reporting accepts, except integers beyond 64 bits.
class Document {
 public:
  // The error is the parser's message, as json::parse_reporting words it. Text whose string
  // has spare capacity for the reader's padding is read in place, without a copy; the
  // document does not refer to the text afterwards.
  static tl::expected<Document, std::string> parse(const std::string& text);

  Node root() const { return Node(root_); }

  // The name of the first member some object of the document names twice, nullopt when
  // there is none: what json::parse_strict refuses.
  std::optional<std::string> repeated_member() const;

 private:
  Document() = default;
  std::unique_ptr<simdjson::dom::parser> parser_;  // owns the parsed form
  simdjson::dom::element root_;
};

}  // namespace kavelo::json
