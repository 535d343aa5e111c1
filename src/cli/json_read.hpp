#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kavelo::cli {

// Members of replies read without trusting their types: catalogs and server replies may carry
// null or another type where a text, a flag or a count is expected.
using json::text_of;

inline bool flag_of(const Json& object, std::string_view name, bool otherwise) {
  if (!object.is_object()) return otherwise;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// The member `name`, or null when it is absent or `object` is not an object: a product's record
// among the installed ones, say.
inline const Json* member_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() ? &*it : nullptr;
}

// A record's kept version, or null when it has none.
inline const Json* kept_of(const Json& record) {
  const Json* kept = member_of(record, "kept");
  return kept && kept->is_object() ? kept : nullptr;
}

// An unsigned whole number, or 0 for anything else.
inline std::uint64_t count_of(const Json& value) {
  return json::as_u64(value).value_or(0);
}

}  // namespace kavelo::cli
