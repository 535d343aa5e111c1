#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "command/call.hpp"

namespace kavelo::headless {

inline constexpr std::size_t max_request_bytes = 64u << 20;

// {"id": n, "cmd": "name", "args": {...}}, optionally with "window": the label of the
// calling window, "main" when absent (other labels exercise the permission check).
struct Request {
  Json id;
  std::string window;
  command::Call call;
};

// The request on one line, or the text that explains why the line is not one.
tl::expected<Request, std::string> parse_request(std::string_view line);

}  // namespace kavelo::headless
