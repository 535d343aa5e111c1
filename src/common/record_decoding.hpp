#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "common/json.hpp"

// Building blocks for strict decoders of JSON records: each member is read with a decoder
// that returns tl::expected<T, std::string>, and every error names the member.
namespace kavelo::json {

inline tl::expected<void, std::string> expect_object(const Json& value) {
  if (!value.is_object()) {
    return tl::unexpected("invalid type: " + describe(value) + ", expected a map");
  }
  return {};
}

enum class Presence { required, optional };

// Decodes member `name` into `target`. An absent member is an error when it is required, and
// leaves `target` as it is when it is optional.
template <typename T, typename Decode>
tl::expected<void, std::string> read_member(const Json& object, const char* name, Decode decode,
                                            T& target, Presence presence = Presence::required) {
  auto it = object.find(name);
  if (it == object.end()) {
    if (presence == Presence::optional) return {};
    return tl::unexpected(std::string("missing field `") + name + "`");
  }
  auto value = decode(*it);
  if (!value) return tl::unexpected(value.error() + " for member `" + name + "`");
  target = std::move(*value);
  return {};
}

// Members are decoded in written order; the first fault is the one reported.
inline tl::expected<void, std::string> first_fault(
    std::initializer_list<tl::expected<void, std::string>> steps) {
  for (const auto& step : steps) {
    if (!step) return tl::unexpected(step.error());
  }
  return {};
}

}  // namespace kavelo::json
