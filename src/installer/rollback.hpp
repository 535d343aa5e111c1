#pragma once

#include <string>

#include <tl/expected.hpp>

#include "command/context.hpp"
#include "common/api_error.hpp"

namespace kavelo::installer {

// Going back to the kept version: its bundles and the installed ones trade places by rename
// (each name in one step, so the install folder always holds a complete bundle), then the
// registry takes the kept version and the version left becomes the kept one. A journal beside
// the kept folder names every bundle by its file identity, so that a run cut off at any step
// is finished by the next one. The caller holds the product's busy mark.
tl::expected<std::string, ApiError> go_back(command::Context& context,
                                            const std::string& product_id);

// Finishes a going back that a crash cut off; true when there was one to finish. The caller
// holds the product's busy mark.
tl::expected<bool, ApiError> finish_going_back(command::Context& context,
                                               const std::string& product_id);

}  // namespace kavelo::installer
