#pragma once

#include <string_view>

#include "common/json_document.hpp"

namespace kavelo::catalog {

// The release of a catalog product this launcher would install: made for "macos" on "arm64"
// or "universal", on a channel the setting accepts ("stable" takes stable, "beta" also beta,
// "dev" all three, anything else stable only), and the highest version among those; of equal
// versions the last one listed. No value when none fits. Never fails.
json::Node best_release(json::Node product, std::string_view channel);

// The product's release of exactly this version text made for this computer, on any channel;
// of several, the last one listed. No value when none fits.
json::Node release_named(json::Node product, std::string_view version);

// Whether a release record is made for this computer: "macos" on "arm64" or "universal".
bool for_this_computer(json::Node release);

}  // namespace kavelo::catalog
