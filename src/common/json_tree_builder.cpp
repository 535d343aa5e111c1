/*
 * Strips nlohmann's error tag for reporting, and walks a simdjson DOM to send a TreeBuilder the
 * events nlohmann's SAX parser would send. Both readers therefore build alike trees and judge
 * repeats and depth in one place. replay recurses once per nesting level, and any false from the
 * builder ends the whole walk.
 */
#include "common/json_tree_builder.hpp"

namespace kavelo::json::detail {

// "[json.exception.parse_error.101] parse error at ..." without the library's tag.
std::string parser_message(const Json::exception& e) {
  std::string_view message = e.what();
  if (message.starts_with('[')) {
    auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

bool replay(simdjson::dom::element element, TreeBuilder& builder) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array items = element.get_array().value_unsafe();
      if (!builder.start_array(items.size())) return false;
      for (simdjson::dom::element item : items) {
        if (!replay(item, builder)) return false;
      }
      return builder.end_array();
    }
    case element_type::OBJECT: {
      simdjson::dom::object members = element.get_object().value_unsafe();
      if (!builder.start_object(members.size())) return false;
      for (simdjson::dom::key_value_pair member : members) {
        // The builder's key and string take a mutable std::string they may move from, so the view
        // into the document is copied first.
        std::string name(member.key);
        if (!builder.key(name) || !replay(member.value, builder)) return false;
      }
      return builder.end_object();
    }
    case element_type::INT64: {
      // Non-negative numbers are unsigned, as the other reader makes them.
      const std::int64_t number = element.get_int64().value_unsafe();
      if (number < 0) return builder.number_integer(number);
      return builder.number_unsigned(static_cast<std::uint64_t>(number));
    }
    case element_type::UINT64:
      return builder.number_unsigned(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      // The second argument is the number's source text, which the builder ignores.
      return builder.number_float(element.get_double().value_unsafe(), {});
    case element_type::STRING: {
      std::string text(element.get_string().value_unsafe());
      return builder.string(text);
    }
    case element_type::BOOL:
      return builder.boolean(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return builder.null();
  }
  // Reached only for a type none of the cases covers; false stops the replay.
  return false;
}

}  // namespace kavelo::json::detail
