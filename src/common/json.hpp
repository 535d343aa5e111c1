#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace kavelo {

// Member order is part of every format the launcher writes, so values built here keep
// insertion order.
using OrderedJson = nlohmann::ordered_json;
using Json = OrderedJson;

namespace json {

// Deeper nesting than any of our formats needs is refused while parsing, so hostile input
// cannot exhaust the stack in the printer or the destructor.
inline constexpr std::size_t max_depth = 256;

// The readers below take O(n log n) steps at worst (an object of many members included) and
// refuse any NUL byte, which JSON text never holds. Parsed objects keep the order of the text.

// Parses one JSON value; only white space may follow it. nullopt on any error. Of two members
// with one name the last counts.
std::optional<Json> parse(std::string_view text);

// Parses one JSON value; only white space may follow it. The error is the parser's message.
tl::expected<Json, std::string> parse_reporting(std::string_view text);

// Parses one JSON value for formats that must be read exactly: only white space may follow
// it, and an object that names a member twice is refused. The error is the parser's message.
tl::expected<Json, std::string> parse_strict(std::string_view text);

// Two-space pretty form without a trailing newline: the layout of the state files.
// Invalid UTF-8 in a string is an error, reported as the encoder's text.
tl::expected<std::string, std::string> pretty(const Json& value);

// Compact one-line form, with the same error rule.
tl::expected<std::string, std::string> compact(const Json& value);

// The compact form for output that must not fail: invalid UTF-8 in a string (a file name read
// from disk) is written as U+FFFD.
std::string compact_replacing(const Json& value);

// A member read without trusting its type: its text when it is a string, else empty (also
// for a value that is not an object). For replies and catalogs that may carry null or another
// type where a text is expected.
std::string text_of(const Json& object, std::string_view name);

// Decoders for the member types our records and command arguments use. Each error text
// names what was found and what was expected.
tl::expected<std::string, std::string> as_string(const Json& value);
tl::expected<bool, std::string> as_bool(const Json& value);
tl::expected<std::uint32_t, std::string> as_u32(const Json& value);
tl::expected<std::uint64_t, std::string> as_u64(const Json& value);
tl::expected<std::vector<std::string>, std::string> as_strings(const Json& value);

// A short description of a value for decoder messages, such as `integer -1` or `string`.
std::string describe(const Json& value);

}  // namespace json
}  // namespace kavelo
