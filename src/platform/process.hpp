#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace kavelo::platform {

// Runs a program found on PATH with exactly these arguments (no shell) and waits for it.
// Returns its exit status; an error text when it cannot be started.
tl::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv);

}  // namespace kavelo::platform
