#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "command/context.hpp"
#include "common/api_error.hpp"
#include "installer/busy.hpp"
#include "state/records.hpp"

namespace kavelo::installer {

// Installs, updates or repairs one product: resolves its release (the named version from the
// catalog when `version` is given, else the best one), proves the manifest genuine, downloads
// and verifies the package, places it. Replies the installed version.
tl::expected<std::string, ApiError> run_install(command::Context& context,
                                                const std::string& product_id,
                                                const std::string& action, const Settings& settings,
                                                const CancelFlag& cancel,
                                                const std::optional<std::string>& version = {});

}  // namespace kavelo::installer
