#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace kavelo::cli {

// Members of replies read without trusting their types: catalogs and server replies may carry
// null or another type where a text or a flag is expected.
inline std::string text_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool flag_of(const Json& object, std::string_view name, bool otherwise) {
  if (!object.is_object()) return otherwise;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

}  // namespace kavelo::cli
