#include "common/json.hpp"

#include <limits>
#include <set>

namespace kavelo::json {
namespace {

bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

tl::unexpected<std::string> invalid(const Json& value, std::string_view expected) {
  return tl::unexpected("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

tl::expected<std::string, std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const Json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// "[json.exception.parse_error.101] parse error at ..." without the library's tag.
std::string parser_message(const Json::exception& e) {
  std::string_view message = e.what();
  if (message.starts_with('[')) {
    auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

tl::unexpected<std::string> too_deep() {
  return tl::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
}

}  // namespace

tl::expected<Json, std::string> parse_reporting(std::string_view text) {
  if (!nesting_within_limit(text)) return too_deep();
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return tl::unexpected(parser_message(e));
  }
}

tl::expected<Json, std::string> parse_strict(std::string_view text) {
  if (!nesting_within_limit(text)) return too_deep();
  // The parser keeps the last of two equal keys without a word, so the keys of each open
  // object are tracked here and the first repeat is reported after the parse.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second) duplicate = std::move(key);
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (duplicate) return tl::unexpected("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return tl::unexpected(parser_message(e));
  }
}

tl::expected<std::string, std::string> pretty(const Json& value) {
  return dump(value, 2);
}

tl::expected<std::string, std::string> compact(const Json& value) {
  return dump(value, -1);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

tl::expected<std::string, std::string> as_string(const Json& value) {
  if (!value.is_string()) return invalid(value, "a string");
  return value.get<std::string>();
}

tl::expected<bool, std::string> as_bool(const Json& value) {
  if (!value.is_boolean()) return invalid(value, "a boolean");
  return value.get<bool>();
}

tl::expected<std::uint64_t, std::string> as_u64(const Json& value) {
  if (!value.is_number_integer()) return invalid(value, "u64");
  // Parsed non-negative numbers are unsigned; values built in code may be signed.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    return tl::unexpected("invalid value: " + describe(value) + ", expected u64");
  }
  return value.get<std::uint64_t>();
}

tl::expected<std::uint32_t, std::string> as_u32(const Json& value) {
  if (!value.is_number_integer()) return invalid(value, "u32");
  auto wide = as_u64(value);
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected("invalid value: " + describe(value) + ", expected u32");
  }
  return static_cast<std::uint32_t>(*wide);
}

tl::expected<std::vector<std::string>, std::string> as_strings(const Json& value) {
  if (!value.is_array()) return invalid(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto text = as_string(item);
    if (!text) return tl::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace kavelo::json
