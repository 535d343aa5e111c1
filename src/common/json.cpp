#include "common/json.hpp"

#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace kavelo::json {
namespace {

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

// Builds a Json value from the parser's events. Members are appended to their object without
// the container's own key search (a linear scan per insert); repeats are found through an
// index over the member positions, built once an object outgrows a short scan.
class TreeBuilder {
 public:
  using Object = Json::object_t;
  using Members = Object::Container;

  Json result;
  std::optional<std::string> duplicate;  // the first member named twice
  bool too_deep = false;
  std::optional<std::string> error;

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(value); }
  bool string(std::string& value) { return place(std::move(value)); }
  bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }

  // `size` is the member count when the source knows it, else -1.
  bool start_object(std::size_t size) {
    if (!enter(Json::object())) return false;
    auto& object = open_.back()->get_ref<Object&>();
    if (size != unknown_size) object.reserve(size);
    objects_.emplace_back(&object);
    return true;
  }
  bool key(std::string& name) {
    OpenObject& object = objects_.back();
    if (auto existing = object.find(name)) {
      // The last of two equal members counts, in the place of the first.
      if (!duplicate) duplicate = name;
      slot_ = &(*object.members)[*existing].second;
      return true;
    }
    object.members->emplace_back(std::move(name), nullptr);
    object.added();
    slot_ = &object.members->back().second;
    return true;
  }
  bool end_object() {
    objects_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t size) {
    if (!enter(Json::array())) return false;
    if (size != unknown_size) open_.back()->get_ref<Json::array_t&>().reserve(size);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = parser_message(e);
    return false;
  }

 private:
  static constexpr std::size_t unknown_size = static_cast<std::size_t>(-1);

  // Short objects are searched in place; longer ones through a hash set of member positions.
  static constexpr std::size_t scan_limit = 16;

  // Positions hash and compare as the names they hold, so a name is looked up without a copy.
  struct MemberHash {
    using is_transparent = void;
    const Members* members;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
    std::size_t operator()(std::size_t i) const { return (*this)((*members)[i].first); }
  };
  struct MemberEqual {
    using is_transparent = void;
    const Members* members;
    std::string_view name(std::size_t i) const { return (*members)[i].first; }
    std::string_view name(std::string_view text) const { return text; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return name(a) == name(b);
    }
  };
  using Index = std::unordered_set<std::size_t, MemberHash, MemberEqual>;

  struct OpenObject {
    explicit OpenObject(Object* object) : members(object) {}
    Members* members;
    std::unique_ptr<Index> index;

    std::optional<std::size_t> find(std::string_view name) const {
      if (!index) {
        for (std::size_t i = 0; i < members->size(); ++i) {
          if ((*members)[i].first == name) return i;
        }
        return std::nullopt;
      }
      auto found = index->find(name);
      if (found == index->end()) return std::nullopt;
      return *found;
    }
    void added() {
      if (!index && members->size() > scan_limit) {
        index = std::make_unique<Index>(0, MemberHash{members}, MemberEqual{members});
        for (std::size_t i = 0; i + 1 < members->size(); ++i) index->insert(i);
      }
      if (index) index->insert(members->size() - 1);
    }
  };

  std::vector<Json*> open_;  // the containers being filled, innermost last
  std::vector<OpenObject> objects_;
  Json* slot_ = nullptr;  // where the value of the last key goes

  template <typename Value>
  bool place(Value&& value) {
    if (open_.empty()) {
      result = Json(std::forward<Value>(value));
    } else if (open_.back()->is_array()) {
      open_.back()->get_ref<Json::array_t&>().emplace_back(std::forward<Value>(value));
    } else {
      *slot_ = Json(std::forward<Value>(value));
    }
    return true;
  }
  Json* place_container(Json&& value) {
    if (open_.empty()) {
      result = std::move(value);
      return &result;
    }
    if (open_.back()->is_array()) {
      auto& items = open_.back()->get_ref<Json::array_t&>();
      items.emplace_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool enter(Json&& container) {
    if (open_.size() >= max_depth) {
      too_deep = true;
      return false;
    }
    open_.push_back(place_container(std::move(container)));
    return true;
  }
};

// Replays a document of the fast reader to the builder as the parser's events.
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
  return false;
}

enum class Repeats { last_counts, refused };

tl::expected<Json, std::string> result(TreeBuilder& builder, bool parsed, Repeats repeats) {
  if (builder.too_deep) {
    return tl::unexpected("nesting deeper than " + std::to_string(max_depth) + " levels");
  }
  if (!parsed) return tl::unexpected(builder.error.value_or("unreadable JSON"));
  if (repeats == Repeats::refused && builder.duplicate) {
    return tl::unexpected("duplicate field `" + *builder.duplicate + "`");
  }
  return std::move(builder.result);
}

// Time linear in the text apart from hashing member names. Well-formed text goes through the
// fast reader; anything it refuses is read again by nlohmann's parser, whose messages are the
// ones reported and which also takes integers past 64 bits (as floating point).
tl::expected<Json, std::string> read(std::string_view text, Repeats repeats) {
  // nlohmann's parser takes a NUL byte for the end of the input and would accept what stands
  // before it; JSON text never holds one (a string spells it \u0000).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return tl::unexpected("NUL byte at offset " + std::to_string(nul));
  }
  if (!text.empty()) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (!parser.allocate(text.size(), max_depth) &&
        !parser.parse(text.data(), text.size()).get(root)) {
      TreeBuilder builder;
      const bool replayed = replay(root, builder);
      return result(builder, replayed, repeats);
    }
  }
  TreeBuilder builder;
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
  return read(text, Repeats::refused);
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
