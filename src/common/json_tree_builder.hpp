#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "common/json.hpp"

// The pieces both JSON readers share: a builder of Json values fed with parser events, and
// the replay of a parsed simdjson document as such events.
namespace kavelo::json::detail {

// "[json.exception.parse_error.101] parse error at ..." without the library's tag.
std::string parser_message(const Json::exception& e);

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

  // Short objects are searched in place; longer ones through an ordered index of member
  // positions. An ordered index, not a hash table: names chosen to collide in the library's
  // fixed hash would make a hash table quadratic again.
  static constexpr std::size_t scan_limit = 16;

  // Positions compare as the names they hold, so a name is looked up without a copy.
  struct MemberLess {
    using is_transparent = void;
    const Members* members;
    std::string_view name(std::size_t i) const { return (*members)[i].first; }
    std::string_view name(std::string_view text) const { return text; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return name(a) < name(b);
    }
  };
  using Index = std::set<std::size_t, MemberLess>;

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
        index = std::make_unique<Index>(MemberLess{members});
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

// Replays a document of the fast reader to the builder as the parser's events. False when the
// builder stopped (nesting too deep).
bool replay(simdjson::dom::element element, TreeBuilder& builder);

}  // namespace kavelo::json::detail
