#pragma once

#include <string_view>

#include "common/json.hpp"

namespace kavelo::catalog {

// The release of a catalog product this launcher would install: made for "macos" on "arm64"
// or "universal", on a channel the setting accepts ("stable" takes stable, "beta" also beta,
// "dev" all three, anything else stable only), and the highest version among those; of equal
// versions the last one listed. nullptr when none fits. Never fails.
const Json* best_release(const Json& product, std::string_view channel);

}  // namespace kavelo::catalog
