#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace kavelo::platform::macos {

// Runs a system tool to its end. Its standard output when it succeeds; otherwise
// "<tool>: <system error>" when it cannot be started, or "<tool> failed: <its standard error,
// trimmed>" when it exits unsuccessfully.
tl::expected<std::string, std::string> run_tool(ProcessRunner& runner,
                                                const std::vector<std::string>& argv);

}  // namespace kavelo::platform::macos
