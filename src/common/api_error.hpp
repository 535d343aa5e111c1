#pragma once

#include <cstdint>
#include <string>

#include "common/json.hpp"

namespace kavelo {

// The failure value of every command body.
struct ApiError {
  std::uint16_t status = 0;
  std::string code;
  std::string message;

  // A plain failure text from a lower layer.
  static ApiError local(std::string message) { return {0, "local", std::move(message)}; }

  // Members in ascending name order: "code", "message", "status".
  OrderedJson to_json() const;

  bool operator==(const ApiError&) const = default;
};

}  // namespace kavelo
