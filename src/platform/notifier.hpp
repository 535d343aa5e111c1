/*
 * An interface that shows one notification with a title and body, failing with a text.
 */
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kavelo::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual tl::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

}  // namespace kavelo::platform
