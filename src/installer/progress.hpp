#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shell.hpp"

namespace kavelo::installer {

// One "install-progress" event to every window; a failure to emit is ignored.
void emit(platform::Shell& shell, std::string_view product_id, std::string_view phase,
          std::uint64_t received, std::uint64_t total, std::string_view message);

}  // namespace kavelo::installer
