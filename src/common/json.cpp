/*
 * Turns JSON text into ordered Json values and back, and decodes single members with messages that
 * name what was found and what was expected. Every reader goes through read: text without a NUL
 * byte is first tried with simdjson, and its document is replayed into a TreeBuilder. Text
 * simdjson refuses, and empty text, go to nlohmann's SAX parser with a fresh builder of the same
 * kind. result then turns the builder's state into the value or a message. The public readers
 * differ only in whether the message is kept and whether a repeated member name is refused.
 */
#include "common/json.hpp"

#include "common/json_tree_builder.hpp"

#include <limits>
#include <utility>

#include <simdjson.h>

namespace kavelo::json {
namespace {

using detail::TreeBuilder;

// For a string given where a boolean is wanted this yields "invalid type: string, expected a
// boolean".
tl::unexpected<std::string> invalid(const Json& value, std::string_view expected) {
  return tl::unexpected("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// nlohmann's dump throws when a string holds invalid UTF-8 under its default strict handler; the
// exception text becomes the error instead.
tl::expected<std::string, std::string> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const Json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace

namespace {

// The builder always keeps the last of two equal members in the first one's place; refused turns
// the recorded name into an error.
enum class Repeats { last_counts, refused };

tl::expected<Json, std::string> result(TreeBuilder& builder, bool parsed, Repeats repeats) {
  // Depth is checked before parse failure: an over-deep text also ends with parsed false, and this
  // way it reports its nesting.
  if (builder.too_deep) {
    return tl::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
  }
  // The builder's error is set only by the SAX parser's parse_error callback; otherwise the
  // generic text stands.
  if (!parsed) return tl::unexpected(builder.error.value_or("unreadable JSON"));
  if (repeats == Repeats::refused && builder.duplicate) {
    return tl::unexpected("duplicate field `" + *builder.duplicate + "`");
  }
  return std::move(builder.result);
}

// O(n log n) steps at worst, for the index of a large object's names. Well-formed text goes
// through the fast reader; anything it refuses is read again by nlohmann's parser, whose
// messages are the ones reported and which also takes integers past 64 bits (as floating
// point).
tl::expected<Json, std::string> read(std::string_view text, Repeats repeats) {
  // nlohmann's parser takes a NUL byte for the end of the input and would accept what stands
  // before it; JSON text never holds one (a string spells it \u0000).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    // For the text "1\0x" the error is "NUL byte at offset 1".
    return tl::unexpected("NUL byte at offset " + std::to_string(nul));
  }
  // Empty text skips the fast reader and is left to nlohmann's parser, which reports it as an
  // error.
  if (!text.empty()) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // allocate and get return a simdjson error code that is zero on success, so both negations
    // mean success. allocate also caps the depth at max_depth, so deeper text fails here and meets
    // the builder's own limit below.
    if (!parser.allocate(text.size(), max_depth) &&
        !parser.parse(text.data(), text.size()).get(root)) {
      TreeBuilder builder;
      // The replay sends the builder the events the SAX parser would, so repeats and depth are
      // judged alike on both paths.
      const bool replayed = detail::replay(root, builder);
      return result(builder, replayed, repeats);
    }
  }
  TreeBuilder builder;
  // With its default strict setting sax_parse refuses anything but white space after the value; a
  // false from any builder event stops the parse.
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  return result(builder, parsed, repeats);
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  auto value = read(text, Repeats::last_counts);
  if (!value) return std::nullopt;
  return std::move(*value);
}

tl::expected<Json, std::string> parse_reporting(std::string_view text) {
  return read(text, Repeats::last_counts);
}

tl::expected<Json, std::string> parse_strict(std::string_view text) {
  // Reads exactly like parse_reporting; only result differs, answering "duplicate field `name`"
  // for the first name seen twice.
  return read(text, Repeats::refused);
}

tl::expected<std::string, std::string> pretty(const Json& value) {
  return dump(value, 2);
}

tl::expected<std::string, std::string> compact(const Json& value) {
  // An indent of -1 selects nlohmann's single-line form with no added spaces; 2 in pretty gives
  // newlines and two-space indents.
  return dump(value, -1);
}

std::string text_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string compact_replacing(const Json& value) {
  // Keeps non-ASCII text as UTF-8 (ensure_ascii false) and replaces invalid bytes with U+FFFD, so
  // this dump does not throw for encoding.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A signed -1 gives "integer `-1`" and 2.5 gives "floating point `2.5`"; strings and containers
// are named only by kind, so their content never appears in a message.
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
  // A float is refused as an invalid type even when it is whole, such as 3.0.
  if (!value.is_number_integer()) return invalid(value, "u64");
  // Parsed non-negative numbers are unsigned; values built in code may be signed.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    // A signed -5 built in code ends here with "invalid value: integer `-5`, expected u64".
    return tl::unexpected("invalid value: " + describe(value) + ", expected u64");
  }
  return value.get<std::uint64_t>();
}

tl::expected<std::uint32_t, std::string> as_u32(const Json& value) {
  // Checked here as well, so that a float is reported with the u32 wording rather than as_u64's.
  if (!value.is_number_integer()) return invalid(value, "u32");
  auto wide = as_u64(value);
  // A negative value fails as_u64 and is reported here with the u32 wording; 4294967296 is one
  // past the limit and is refused.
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
    // The first item that is not a string ends decoding; ["a", 1] gives "invalid type: integer
    // `1`, expected a string".
    if (!text) return tl::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace kavelo::json
